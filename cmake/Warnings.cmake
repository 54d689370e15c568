# Warnings for every target of the tree, and with TRESOLIN_WARNINGS_AS_ERRORS an error for each:
# the builds the tests make set it (CMakePresets.json), so a warning cannot land unseen.
option(TRESOLIN_WARNINGS_AS_ERRORS "Treat compiler warnings as errors" OFF)
add_compile_options(-Wall -Wextra -Wpedantic)
set(CMAKE_COMPILE_WARNING_AS_ERROR ${TRESOLIN_WARNINGS_AS_ERRORS})
# Under AddressSanitizer GCC 12 reports uninitialised members inside libstdc++'s own <regex>
# (std::function moved within _NFA), code that is sound: the warning stays, but only as one.
if(TRESOLIN_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-Wno-error=maybe-uninitialized)
endif()
