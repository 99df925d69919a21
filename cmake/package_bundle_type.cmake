# Run by CPack once it has staged the package's files, before it packs them: the program in the
# package is told what kind of package holds it, so that a copy the system's package manager
# updates never updates itself (see app/src/updates/self_update.h).
if(CPACK_GENERATOR STREQUAL "DEB")
  set(kind deb)
elseif(CPACK_GENERATOR STREQUAL "RPM")
  set(kind rpm)
else()
  return()
endif()
file(GLOB_RECURSE programs "${CPACK_TEMPORARY_DIRECTORY}/*/zelvar-app")
if(NOT programs)
  message(FATAL_ERROR "no zelvar-app under ${CPACK_TEMPORARY_DIRECTORY} to mark as ${kind}")
endif()
foreach(program ${programs})
  execute_process(
    COMMAND ${CPACK_ZELVAR_PYTHON} ${CPACK_ZELVAR_SOURCE_DIR}/scripts/set-bundle-type ${program}
      ${kind}
    COMMAND_ERROR_IS_FATAL ANY)
endforeach()
