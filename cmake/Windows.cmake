# A Windows build made on Linux: its programs and tests run here through Wine, in a prefix
# inside the build folder so no test sees the user's own Wine setup.
find_program(TRESOLIN_WINE NAMES wine)
if(NOT TRESOLIN_WINE)
  message(STATUS "Wine not found: the Windows tests are built but cannot run here")
  return()
endif()
set(TRESOLIN_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(TRESOLIN_WINE_RUN ${CMAKE_BINARY_DIR}/wine-run)
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.in ${TRESOLIN_WINE_RUN} @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE)
# Every test of a target runs through it.
set(CMAKE_CROSSCOMPILING_EMULATOR ${TRESOLIN_WINE_RUN})
