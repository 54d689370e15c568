# The window's folder on Windows as windeployqt makes it: the Qt DLLs, the `windows` platform
# plugin, the style and icon plugins, the GCC run-time DLLs the Qt DLLs were linked with and the
# toolkit's German texts, all beside tresolin.exe. Qt finds its plugins and texts there because
# Qt6Core.dll lies beside the program. The window's tests in the same folder use them too (with
# the offscreen platform plugin, which only they need).
# Qt's imported targets are seen only where they were looked for.
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets)
set(TRESOLIN_QT_PLUGINS Qt6::QWindowsIntegrationPlugin Qt6::QWindowsVistaStylePlugin Qt6::QICOPlugin)
set(TRESOLIN_QT_DLLS Qt6::Core Qt6::Gui Qt6::Widgets)
# Installed (the .zip and the installer) is what the window needs; the tests' extras are not.
foreach(dll IN LISTS TRESOLIN_QT_DLLS)
  install(FILES $<TARGET_FILE:${dll}> DESTINATION ${CMAKE_INSTALL_BINDIR})
endforeach()
foreach(plugin IN LISTS TRESOLIN_QT_PLUGINS)
  if(TARGET ${plugin})
    get_target_property(plugin_type ${plugin} QT_PLUGIN_TYPE)
    install(FILES $<TARGET_FILE:${plugin}> DESTINATION ${CMAKE_INSTALL_BINDIR}/${plugin_type})
  endif()
endforeach()
if(TRESOLIN_BUILD_TESTS)
  find_package(Qt6 REQUIRED COMPONENTS Test)
  list(APPEND TRESOLIN_QT_DLLS Qt6::Test)
  list(APPEND TRESOLIN_QT_PLUGINS Qt6::QOffscreenIntegrationPlugin)
endif()

set(deploy_commands "")
foreach(dll IN LISTS TRESOLIN_QT_DLLS)
  list(APPEND deploy_commands COMMAND ${CMAKE_COMMAND} -E copy_if_different
       $<TARGET_FILE:${dll}> ${TRESOLIN_RUNTIME_DIR})
endforeach()
foreach(plugin IN LISTS TRESOLIN_QT_PLUGINS)
  if(NOT TARGET ${plugin})
    message(FATAL_ERROR "The Windows Qt has no ${plugin}: build it with scripts/build-windows-qt")
  endif()
  get_target_property(plugin_type ${plugin} QT_PLUGIN_TYPE)
  list(APPEND deploy_commands
       COMMAND ${CMAKE_COMMAND} -E make_directory ${TRESOLIN_RUNTIME_DIR}/${plugin_type}
       COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${plugin}>
               ${TRESOLIN_RUNTIME_DIR}/${plugin_type})
endforeach()

# The Qt DLLs need GCC's own run-time DLLs (the programs themselves are linked statically).
foreach(runtime libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime}
                  OUTPUT_VARIABLE runtime_path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${runtime_path}" OR NOT EXISTS "${runtime_path}")
    message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not know where ${runtime} is")
  endif()
  list(APPEND deploy_commands COMMAND ${CMAKE_COMMAND} -E copy_if_different ${runtime_path}
       ${TRESOLIN_RUNTIME_DIR})
  install(FILES ${runtime_path} DESTINATION ${CMAKE_INSTALL_BINDIR})
endforeach()

# Qt's translations are the same files on every system: Debian's serve the Windows build.
find_file(TRESOLIN_QT_GERMAN qtbase_de.qm PATHS /usr/share/qt6/translations
          NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(TRESOLIN_QT_GERMAN)
  list(APPEND deploy_commands
       COMMAND ${CMAKE_COMMAND} -E make_directory ${TRESOLIN_RUNTIME_DIR}/translations
       COMMAND ${CMAKE_COMMAND} -E copy_if_different ${TRESOLIN_QT_GERMAN}
               ${TRESOLIN_RUNTIME_DIR}/translations)
  install(FILES ${TRESOLIN_QT_GERMAN} DESTINATION ${CMAKE_INSTALL_BINDIR}/translations)
else()
  message(STATUS "qtbase_de.qm not found (package qt6-translations-l10n): the toolkit's own "
                 "dialogs of the Windows window stay English")
endif()

add_custom_target(tresolin_deploy_qt ALL ${deploy_commands}
  COMMENT "Copying the Qt DLLs and plugins beside tresolin.exe" VERBATIM)
add_dependencies(tresolin tresolin_deploy_qt)
