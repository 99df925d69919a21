/*
 * Starts real system programs through ChildProcess and checks what the parent sees of them:
 * output, wait status, exceptions. The cases that compare output() wait for the exit first, since
 * that wait also reads what is left in the pipe.
 */
#include "child_process.h"

#include <signal.h>
#include <sys/wait.h>

#include <string>
#include <system_error>

#include <gtest/gtest.h>

namespace zelvar {
namespace {

TEST(ChildProcess, ConnectsTheStreamsAndSetsTheEnvironment) {
  setenv("ZELVAR_CHILD_INHERITED", "from the parent", 1);
  setenv("ZELVAR_CHILD_REPLACED", "old", 1);
  ChildProcess child(
      {"sh", "-c",
       "echo \"$ZELVAR_CHILD_INHERITED|$ZELVAR_CHILD_REPLACED|$ZELVAR_CHILD_ADDED\"; "
       "echo to-errors >&2; env | grep -c '^ZELVAR_CHILD_REPLACED='; cat"},
      {.environment = {"ZELVAR_CHILD_REPLACED=new", "ZELVAR_CHILD_ADDED=added"},
       .output = Output::Pipe,
       .errors = Errors::ToOutput});
  // The child got its copy of the environment when it started, so this cannot change what it
  // prints.
  unsetenv("ZELVAR_CHILD_INHERITED");
  unsetenv("ZELVAR_CHILD_REPLACED");
  EXPECT_TRUE(exited_with(child.wait_for_exit(), 0));
  // Standard input is /dev/null: cat ends at once.
  EXPECT_EQ(child.output(), "from the parent|new|added\nto-errors\n1\n");
}

TEST(ChildProcess, GivesLinesAsTheyComeAndEndsWithTheInput) {
  ChildProcess child({"sh", "-c", "echo first; echo second; read line; echo \"got $line\""},
                     {.input = Input::Pipe, .output = Output::Pipe});
  EXPECT_EQ(child.next_line(), "first");
  // Waiting for a line reads it without taking it, so next_line still gives it afterwards.
  EXPECT_TRUE(child.wait_for_line("second"));
  EXPECT_EQ(child.next_line(), "second");
  // The shell is blocked in read; end of file leaves its variable empty, hence the bare "got ".
  child.close_input();
  EXPECT_EQ(child.next_line(), "got ");
  EXPECT_EQ(child.next_line(), std::nullopt);  // the end of the output
  EXPECT_TRUE(exited_with(child.wait_for_exit(), 0));
  EXPECT_EQ(child.lines_equal_to("second"), 1);
}

// Waiting reads the output meanwhile: a child that prints more than a pipe holds still ends.
TEST(ChildProcess, AChildThatPrintsMuchEndsWhileWaitedFor) {
  ChildProcess child({"head", "-c", "3000000", "/dev/zero"}, {.output = Output::Pipe});
  EXPECT_TRUE(exited_with(child.wait_for_exit(), 0));
  EXPECT_EQ(child.output().size(), 3000000u);
}

TEST(ChildProcess, WaitsWithinThePatienceAndIsKilledWhenItGoes) {
  pid_t pid = -1;
  {
    ChildProcess child({"sleep", "600"});
    pid = child.pid();
    // Running out of patience leaves the child running; the end of the scope kills it.
    EXPECT_EQ(child.wait_for_exit(std::chrono::milliseconds(100)), std::nullopt);
  }
  // Killed and reaped: the number names no child of this process any more.
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);

  ChildProcess stopped({"sleep", "600"});
  stopped.signal(SIGTERM);
  auto status = stopped.wait_for_exit();
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM);
  EXPECT_FALSE(exited_with(status, 0));
}

TEST(ChildProcess, AProgramThatCannotStartThrows) {
  EXPECT_THROW(ChildProcess({"/nonexistent/zelvar-no-such-program"}), std::system_error);
  // The program option picks the file to run, while argv[0] is only the name the shell sees as $0.
  ChildProcess renamed({"custom-name", "-c", "echo \"$0\""},
                       {.program = "/bin/sh", .output = Output::Pipe});
  EXPECT_EQ(renamed.wait(), 0);
  EXPECT_EQ(renamed.output(), "custom-name\n");
}

}  // namespace
}  // namespace zelvar
