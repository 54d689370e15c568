# A Windows build made on Linux: its programs and tests run here through Wine, in a prefix
# inside the build folder so no test sees the user's own Wine setup.
find_program(TRESOLIN_WINE NAMES wine)
if(NOT TRESOLIN_WINE)
  message(STATUS "Wine not found: the Windows tests are built but cannot run here")
  return()
endif()
set(TRESOLIN_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
# Wine names files in the charset of the Unix locale and cannot see non-ASCII names in plain
# "C", which is what glibc falls back to for a locale not generated on the machine. The tests
# ask for de_DE.UTF-8, so it is generated here, for Wine alone (LOCPATH in wine-run).
set(TRESOLIN_WINE_LOCALES ${CMAKE_BINARY_DIR}/wine-locales)
find_program(TRESOLIN_LOCALEDEF NAMES localedef)
if(TRESOLIN_LOCALEDEF AND NOT EXISTS ${TRESOLIN_WINE_LOCALES}/de_DE.UTF-8/LC_CTYPE)
  file(MAKE_DIRECTORY ${TRESOLIN_WINE_LOCALES})
  execute_process(
    COMMAND ${TRESOLIN_LOCALEDEF} -i de_DE -c -f UTF-8 ${TRESOLIN_WINE_LOCALES}/de_DE.UTF-8
    RESULT_VARIABLE localedef_result OUTPUT_QUIET ERROR_QUIET)
  if(NOT EXISTS ${TRESOLIN_WINE_LOCALES}/de_DE.UTF-8/LC_CTYPE)
    message(WARNING "localedef could not make de_DE.UTF-8 (package locales): under Wine, files "
                    "with non-ASCII names are not seen")
  endif()
endif()
set(TRESOLIN_WINE_RUN ${CMAKE_BINARY_DIR}/wine-run)
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.in ${TRESOLIN_WINE_RUN} @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE)
# Every test of a target runs through it.
set(CMAKE_CROSSCOMPILING_EMULATOR ${TRESOLIN_WINE_RUN})
