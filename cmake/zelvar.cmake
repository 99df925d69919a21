# Small helpers so each CMakeLists is a source list, not boilerplate.

# g++ 12 reports members left out of designated initializers, which is how records are
# written here on purpose, so that one warning of -Wextra is off.
set(ZELVAR_WARNINGS -Wall -Wextra -Wno-missing-field-initializers)
option(ZELVAR_WARNINGS_AS_ERRORS "Fail the build on any warning in our own code (the ci preset)" OFF)
if(ZELVAR_WARNINGS_AS_ERRORS)
  list(APPEND ZELVAR_WARNINGS -Werror)
endif()

# zelvar_require_program(<variable> <program> <what for>): finds a build-time tool or stops with
# a message that says what needs it and how to get it.
function(zelvar_require_program variable program purpose)
  find_program(${variable} ${program})
  if(NOT ${variable})
    message(FATAL_ERROR "${program} is needed ${purpose} but was not found: run "
                        "scripts/install-deps (or set ${variable} to its path)")
  endif()
endfunction()

# zelvar_library(name SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...] [INCLUDES ...])
function(zelvar_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS;INCLUDES" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${ZELVAR_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  if(ARG_INCLUDES)
    target_include_directories(${name} PUBLIC ${ARG_INCLUDES})
  endif()
endfunction()

# zelvar_test(name SOURCES ... [LIBS ...] [LABELS ...] [PROPERTIES ...])
# Builds one GoogleTest executable, linked with the shared test support (tests/support), and
# registers it with CTest as one test.
function(zelvar_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS;PROPERTIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${ZELVAR_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} zelvar_test_support GTest::gtest GTest::gmock
                                        GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    ZELVAR_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    ZELVAR_BINARY_DIR="${PROJECT_BINARY_DIR}")
  add_test(NAME ${name} COMMAND ${name})
  set(labels unit)
  if(ARG_LABELS)
    set(labels ${ARG_LABELS})
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT 300 ${ARG_PROPERTIES})
endfunction()

# Where the program proper lives below an install prefix or a bundle: the launcher
# <prefix>/bin/zelvar looks for it at ../lib/zelvar/zelvar-app (see app/src/launcher/entry_point.h).
set(ZELVAR_PROGRAM_DIR lib/zelvar)

# zelvar_program(name CONFIG <file.json> [OUTPUT_DIRECTORY <dir>])
# Makes a program from the shared objects (zelvar_app, the main function, the platform backend)
# and a configuration, as two executables: <name>, the launcher named zelvar (the entry point,
# which hands a later launch over to the running instance without loading GTK or WebKitGTK),
# and <name>_gui, the program proper named zelvar-app, which the launcher executes. Building
# <name> builds both; in the build folder they lie side by side. The configuration is compiled
# on its own into the object library <name>_configuration, so another variant of the program (a
# version, an update endpoint, a signing key) costs one tiny compile and two more links;
# variants keep apart by OUTPUT_DIRECTORY. Anything else that links zelvar_app and reads the
# embedded sources links one configuration library as well (zelvar_configuration, the default).
function(zelvar_program name)
  cmake_parse_arguments(ARG "" "CONFIG;OUTPUT_DIRECTORY" "" ${ARGN})
  if(NOT ARG_CONFIG)
    message(FATAL_ERROR "zelvar_program(${name}): CONFIG is required")
  endif()
  zelvar_configuration(${name}_configuration ${ARG_CONFIG})
  add_executable(${name}_gui)
  target_compile_options(${name}_gui PRIVATE ${ZELVAR_WARNINGS})
  target_link_libraries(${name}_gui PRIVATE zelvar_main ${name}_configuration zelvar_app
                                            toolkit_platform)
  set_target_properties(${name}_gui PROPERTIES OUTPUT_NAME zelvar-app)

  # The launcher knows the one thing of the configuration it needs, the identifier that names
  # the instance socket, from a source file of its own.
  file(READ ${ARG_CONFIG} config_text)
  string(JSON identifier ERROR_VARIABLE identifier_error GET "${config_text}" identifier)
  if(identifier_error)
    message(FATAL_ERROR "${ARG_CONFIG}: no \"identifier\": ${identifier_error}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ARG_CONFIG})
  set(identity ${CMAKE_CURRENT_BINARY_DIR}/${name}_launcher_identity.cpp)
  file(CONFIGURE OUTPUT ${identity}
    CONTENT "extern const char kLauncherIdentifier[];\nconst char kLauncherIdentifier[] = \"${identifier}\";\n")
  add_executable(${name} ${identity})
  target_compile_options(${name} PRIVATE ${ZELVAR_WARNINGS})
  target_link_libraries(${name} PRIVATE zelvar_launcher_main zelvar_hand_over)
  # Only the C library is loaded at run time: the C++ runtime is linked in.
  target_link_options(${name} PRIVATE -static-libstdc++ -static-libgcc)
  set_target_properties(${name} PROPERTIES OUTPUT_NAME zelvar)
  add_dependencies(${name} ${name}_gui)
  if(ARG_OUTPUT_DIRECTORY)
    set_target_properties(${name} ${name}_gui PROPERTIES
      RUNTIME_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIRECTORY})
  endif()
endfunction()

# zelvar_configuration(name <file.json>): the configuration as an object library of its own. An
# object library, so its one object is always linked in whatever the order of the link line.
function(zelvar_configuration name config)
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp)
  add_custom_command(
    OUTPUT ${source}
    COMMAND ${ZELVAR_PYTHON} ${PROJECT_SOURCE_DIR}/scripts/embed.py --config ${config}
      --out ${source}
    DEPENDS ${PROJECT_SOURCE_DIR}/scripts/embed.py ${config}
    COMMENT "Embedding the configuration ${config}"
    VERBATIM)
  add_library(${name} OBJECT ${source})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/app/src)
endfunction()

# zelvar_bundle(name PROGRAM <target> VERSION <version> DIRECTORY <dir> [PACKAGE_DIRECTORY <dir>]
#               [ALL])
# The self-contained bundle folder <dir>/Zelvar/ (bin/zelvar, lib/zelvar/zelvar-app and their
# data, as installed) and its
# gzip tar Zelvar-<version>-linux-x86_64.tar.gz in PACKAGE_DIRECTORY (<dir> unless given), the
# form in which updates are published.
# The programs in it are stripped: a download carries no debugging information.
function(zelvar_bundle name)
  cmake_parse_arguments(ARG "ALL" "PROGRAM;VERSION;DIRECTORY;PACKAGE_DIRECTORY" "" ${ARGN})
  set(all)
  if(ARG_ALL)
    set(all ALL)
  endif()
  if(NOT ARG_PACKAGE_DIRECTORY)
    set(ARG_PACKAGE_DIRECTORY ${ARG_DIRECTORY})
  endif()
  set(package ${ARG_PACKAGE_DIRECTORY}/Zelvar-${ARG_VERSION}-linux-x86_64.tar.gz)
  set(metainfo ${CMAKE_CURRENT_BINARY_DIR}/${name}.metainfo.xml)
  zelvar_metainfo(${metainfo} ${ARG_VERSION})
  add_custom_command(
    OUTPUT ${package}
    COMMAND ${CMAKE_COMMAND}
      -DPROGRAM=$<TARGET_FILE:${ARG_PROGRAM}>
      -DGUI=$<TARGET_FILE:${ARG_PROGRAM}_gui>
      -DGUIDIR=${ZELVAR_PROGRAM_DIR}
      -DMETAINFO=${metainfo}
      -DDATA=${PROJECT_SOURCE_DIR}/app
      -DBINDIR=${CMAKE_INSTALL_BINDIR}
      -DDATADIR=${CMAKE_INSTALL_DATADIR}
      -DSTRIP=${CMAKE_STRIP}
      -DDIRECTORY=${ARG_DIRECTORY}
      -DPACKAGE=${package}
      -P ${PROJECT_SOURCE_DIR}/cmake/make_bundle.cmake
    DEPENDS ${ARG_PROGRAM} ${ARG_PROGRAM}_gui ${metainfo} ${PROJECT_SOURCE_DIR}/cmake/make_bundle.cmake
      ${PROJECT_SOURCE_DIR}/app/zelvar.desktop ${PROJECT_SOURCE_DIR}/app/icons/32x32.png
      ${PROJECT_SOURCE_DIR}/app/icons/128x128.png ${PROJECT_SOURCE_DIR}/app/icons/128x128@2x.png
    COMMENT "Making the Zelvar ${ARG_VERSION} bundle and ${package}"
    VERBATIM)
  add_custom_target(${name} ${all} DEPENDS ${package})
endfunction()

# zelvar_metainfo(<output> <version>): the AppStream file, whose newest release is <version>.
function(zelvar_metainfo output version)
  set(ZELVAR_METAINFO_VERSION ${version})
  configure_file(${PROJECT_SOURCE_DIR}/app/zelvar.metainfo.xml.in ${output} @ONLY)
endfunction()

# zelvar_desktop_test(<name> COMMAND <command> [args...] [STARTS_PROGRAM] [NO_WINDOW_MANAGER]
#                     [TIMEOUT <seconds>] [LOCKS <resource>...] [ENVIRONMENT <VAR=value>...])
# Registers a test that runs on a private desktop of its own (tests/support/private-desktop:
# virtual display, window manager, session bus, and a private /tmp and network where the system
# allows it), labelled "integration", with tests/support on PYTHONPATH for the shared Python
# helpers (zelvar_testing). STARTS_PROGRAM: the test starts the real program, whose instance
# socket has a fixed path; without a private /tmp two such tests would hand launches to each
# other, so they never run at the same time (CTest resource lock "zelvar_instance"). LOCKS names
# more such resources, for example "port3100" for a test serving the development origin.
function(zelvar_desktop_test name)
  cmake_parse_arguments(ARG "STARTS_PROGRAM;NO_WINDOW_MANAGER" "TIMEOUT"
                        "COMMAND;LOCKS;ENVIRONMENT" ${ARGN})
  set(options)
  if(ARG_NO_WINDOW_MANAGER)
    set(options --no-window-manager)
  endif()
  add_test(NAME ${name}
    COMMAND ${PROJECT_SOURCE_DIR}/tests/support/private-desktop ${options} ${ARG_COMMAND})
  set(locks ${ARG_LOCKS})
  if(ARG_STARTS_PROGRAM)
    list(PREPEND locks zelvar_instance)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  set(environment PYTHONPATH=${PROJECT_SOURCE_DIR}/tests/support ${ARG_ENVIRONMENT})
  set_tests_properties(${name} PROPERTIES
    LABELS integration
    TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "${environment}")
  if(locks)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${locks}")
  endif()
endfunction()

# clang 16 to 18 with GCC 12's libstdc++ (the fuzz preset): without this, <expected> is empty.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 16
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 19)
  add_compile_options(
    "$<$<COMPILE_LANGUAGE:CXX>:SHELL:-include ${CMAKE_CURRENT_LIST_DIR}/clang_libstdcxx_concepts.h>")
endif()
