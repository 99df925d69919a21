#pragma once

#include <cstdint>
#include <functional>
#include <utility>

namespace toolkit {

// What a window keeps between asking its page to close (Window::close_page_then) and the
// page's answer. The page may put the question to the user. A web view reports a page that
// closes, but nothing for a user who keeps the page: the backend finds that out afterwards and
// calls kept(), which drops the continuation, so that nothing later (the page closing its
// window by script, its process ending) runs a quit the user turned down.
class PageCloseQuestion {
 public:
  // Asks; returns the question's number for kept(). A question asked while another is open
  // joins it: the user answers the one question on screen for both, so it takes the open
  // question's number and replaces its continuation, and the page is not asked again (a
  // second Ctrl+Q, or the tray's Quit, while the page's question is up).
  std::uint64_t ask(std::function<void()> on_agreed) {
    bool joins = open();
    on_agreed_ = std::move(on_agreed);
    return joins ? asked_ : ++asked_;
  }

  // The page closed, or can no longer hold the user back (its process ended): the open
  // question's continuation, to run; empty when no question is open, for a page that closed
  // by itself.
  std::function<void()> take_agreement() { return std::exchange(on_agreed_, nullptr); }

  // The user kept the page when asked question `number`. A later question, still open, stays.
  void kept(std::uint64_t number) {
    if (number == asked_)
      on_agreed_ = nullptr;
  }

  bool open() const { return static_cast<bool>(on_agreed_); }

 private:
  std::function<void()> on_agreed_;
  std::uint64_t asked_ = 0;
};

}  // namespace toolkit
