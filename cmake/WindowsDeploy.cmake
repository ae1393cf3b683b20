# Vantorel.exe with everything it loads beside it, as Program Files\Vantorel
# holds it: the Qt libraries, the plugins it uses and the compiler's runtime.
# Included right after the vantorel target; does nothing off Windows.
#
# Qt's own deployment tool (windeployqt) is not part of a Qt whose tools run
# on Linux, so the libraries are found the way Windows' loader finds them:
# from each program's import table, in Qt's bin folder and the MinGW runtime's.
if(NOT WIN32)
    return()
endif()

# Plugins Qt loads by name, which no import table mentions: the Windows
# platform, the native style, Windows' own TLS and its network list.
set(_vantorel_windows_plugins
    platforms Qt6::QWindowsIntegrationPlugin
    styles Qt6::QWindowsVistaStylePlugin
    tls Qt6::QSchannelBackendPlugin
    networkinformation Qt6::QNLMNIPlugin)

set(_vantorel_plugin_files)
while(_vantorel_windows_plugins)
    list(POP_FRONT _vantorel_windows_plugins _type _plugin)
    if(TARGET ${_plugin})
        install(FILES "$<TARGET_FILE:${_plugin}>" DESTINATION "${_type}")
        list(APPEND _vantorel_plugin_files "${_type}/$<TARGET_FILE_NAME:${_plugin}>")
    endif()
endwhile()

# Where Windows would find the DLLs: Qt's own, then the compiler's runtime
# (libstdc++, libgcc, winpthreads), wherever this toolchain keeps it.
set(_vantorel_dll_folders "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_BINS}")
if(MINGW)
    foreach(_dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
        execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -print-file-name=${_dll}
                        OUTPUT_VARIABLE _path OUTPUT_STRIP_TRAILING_WHITESPACE)
        if(IS_ABSOLUTE "${_path}" AND EXISTS "${_path}")
            cmake_path(GET _path PARENT_PATH _folder)
            cmake_path(NORMAL_PATH _folder)
            list(APPEND _vantorel_dll_folders "${_folder}")
        endif()
    endforeach()
    list(REMOVE_DUPLICATES _vantorel_dll_folders)
endif()

find_program(VANTOREL_OBJDUMP NAMES "${CMAKE_OBJDUMP}" x86_64-w64-mingw32-objdump objdump)
install(CODE "
    set(VANTOREL_OBJDUMP \"${VANTOREL_OBJDUMP}\")
    set(VANTOREL_DLL_FOLDERS \"${_vantorel_dll_folders}\")
    set(VANTOREL_DEPLOY_ROOTS \"$<TARGET_FILE_NAME:vantorel>;${_vantorel_plugin_files}\")
    include(\"${CMAKE_CURRENT_LIST_DIR}/WindowsRuntimeDependencies.cmake\")
")

unset(_vantorel_windows_plugins)
unset(_vantorel_plugin_files)
unset(_vantorel_dll_folders)
