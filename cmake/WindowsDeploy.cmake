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

# Where Windows would find the DLLs: Qt's own, the WebView2 SDK's loader for
# the page module, then the compiler's runtime (libstdc++, libgcc,
# winpthreads), wherever this toolchain keeps it. The Wine tests run programs
# from the build tree with the same folders.
function(vantorel_windows_dll_folders out)
    set(folders "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_BINS}")
    if(TARGET vantorel_page AND VANTOREL_WEBVIEW2_SDK)
        list(APPEND folders "${VANTOREL_WEBVIEW2_SDK}/build/native/x64")
    endif()
    if(MINGW)
        foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
            execute_process(COMMAND "${CMAKE_CXX_COMPILER}" -print-file-name=${dll}
                            OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
            if(IS_ABSOLUTE "${path}" AND EXISTS "${path}")
                cmake_path(GET path PARENT_PATH folder)
                cmake_path(NORMAL_PATH folder)
                list(APPEND folders "${folder}")
            endif()
        endforeach()
        list(REMOVE_DUPLICATES folders)
    endif()
    set(${out} "${folders}" PARENT_SCOPE)
endfunction()
vantorel_windows_dll_folders(_vantorel_dll_folders)

# The page module, installed beside the program before this runs.
set(_vantorel_module_files)
if(TARGET vantorel_page)
    set(_vantorel_module_files "$<TARGET_FILE_NAME:vantorel_page>;")
endif()

find_program(VANTOREL_OBJDUMP NAMES "${CMAKE_OBJDUMP}" x86_64-w64-mingw32-objdump objdump)
install(CODE "
    set(VANTOREL_OBJDUMP \"${VANTOREL_OBJDUMP}\")
    set(VANTOREL_DLL_FOLDERS \"${_vantorel_dll_folders}\")
    set(VANTOREL_DEPLOY_ROOTS \"$<TARGET_FILE_NAME:vantorel>;${_vantorel_module_files}${_vantorel_plugin_files}\")
    include(\"${CMAKE_CURRENT_LIST_DIR}/WindowsRuntimeDependencies.cmake\")
")

unset(_vantorel_windows_plugins)
unset(_vantorel_plugin_files)
unset(_vantorel_module_files)
unset(_vantorel_dll_folders)

# vantorel.msi, from a fresh install of this build into msi/Vantorel.
find_program(VANTOREL_WIXL wixl)
find_program(VANTOREL_WIXL_HEAT wixl-heat)
find_program(VANTOREL_MSIBUILD msibuild)
if(VANTOREL_WIXL AND VANTOREL_WIXL_HEAT AND VANTOREL_MSIBUILD)
    # The command that makes a package of the staged files: msi is where it
    # goes, version the product version it carries (the Wine tests make the
    # next version's package from the same files, to upgrade to it).
    function(vantorel_msi_command out msi version)
        set(${out} "${CMAKE_COMMAND}" -DDEPLOYED=${PROJECT_BINARY_DIR}/msi/Vantorel
            -DWXS=${PROJECT_SOURCE_DIR}/resources/windows/vantorel.wxs
            -DMSI=${msi} -DVERSION=${version}
            -DWIXL=${VANTOREL_WIXL} -DWIXL_HEAT=${VANTOREL_WIXL_HEAT} -DMSIBUILD=${VANTOREL_MSIBUILD}
            -P "${PROJECT_SOURCE_DIR}/cmake/WindowsMsi.cmake" PARENT_SCOPE)
    endfunction()
    vantorel_msi_command(_vantorel_msi_command "${PROJECT_BINARY_DIR}/vantorel.msi" "${PROJECT_VERSION}")
    add_custom_target(vantorel_msi
        COMMAND "${CMAKE_COMMAND}" -E rm -rf "${PROJECT_BINARY_DIR}/msi/Vantorel"
        COMMAND "${CMAKE_COMMAND}" --install "${PROJECT_BINARY_DIR}" --prefix "${PROJECT_BINARY_DIR}/msi/Vantorel" --strip
        COMMAND ${_vantorel_msi_command}
        DEPENDS vantorel
        BYPRODUCTS "${PROJECT_BINARY_DIR}/vantorel.msi"
        COMMENT "Building vantorel.msi"
        VERBATIM)
    unset(_vantorel_msi_command)
endif()
