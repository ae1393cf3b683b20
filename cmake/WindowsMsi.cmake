# Builds vantorel.msi from an installed Vantorel (cmake --install --prefix
# DEPLOYED) with msitools: wixl-heat lists the files, wixl builds the package
# from resources/windows/vantorel.wxs, msibuild adds what wixl cannot express.
#
#   cmake -DDEPLOYED=DIR -DWXS=FILE -DMSI=FILE -DVERSION=X.Y.Z
#         -DWIXL=... -DWIXL_HEAT=... -DMSIBUILD=... -P WindowsMsi.cmake

foreach(_variable DEPLOYED WXS MSI VERSION WIXL WIXL_HEAT MSIBUILD)
    if(NOT ${_variable})
        message(FATAL_ERROR "WindowsMsi.cmake: ${_variable} is not set")
    endif()
endforeach()

cmake_path(GET MSI PARENT_PATH _work)
cmake_path(GET DEPLOYED FILENAME _deployed_name)
cmake_path(GET DEPLOYED PARENT_PATH _deployed_parent)

# Every installed file but the program, which vantorel.wxs names itself (its
# shortcut and the Run entry point at it). wixl wants sources relative to the
# folder it runs in.
file(GLOB_RECURSE _files LIST_DIRECTORIES false RELATIVE "${_deployed_parent}" "${DEPLOYED}/*")
list(REMOVE_ITEM _files "${_deployed_name}/Vantorel.exe")
list(SORT _files)
list(JOIN _files "\n" _list)
file(WRITE "${_work}/vantorel-files.txt" "${_list}\n")
execute_process(
    COMMAND "${WIXL_HEAT}" -p "${_deployed_name}/" --directory-ref INSTALLDIR
            --component-group VantorelFiles --var var.SourceDir --win64
    INPUT_FILE "${_work}/vantorel-files.txt"
    OUTPUT_FILE "${_work}/vantorel-files.wxs"
    WORKING_DIRECTORY "${_deployed_parent}"
    COMMAND_ERROR_IS_FATAL ANY)

file(REMOVE "${MSI}")
execute_process(
    COMMAND "${WIXL}" -a x64 -D "SourceDir=${_deployed_name}" -D "Version=${VERSION}" -D Win64=yes
            -o "${MSI}" "${WXS}" "${_work}/vantorel-files.wxs"
    WORKING_DIRECTORY "${_deployed_parent}"
    COMMAND_ERROR_IS_FATAL ANY)

# The components installed only when asked for. Their condition holds on
# uninstall too (REMOVE="ALL"), or Windows Installer would leave them behind.
execute_process(
    COMMAND "${MSIBUILD}" "${MSI}"
            -q "UPDATE `Component` SET `Condition` = 'SERVICEURL OR REMOVE~=\"ALL\"' WHERE `Component` = 'ServiceUrl'"
            -q "UPDATE `Component` SET `Condition` = 'AUTOSTART=\"1\" OR REMOVE~=\"ALL\"' WHERE `Component` = 'AutoStart'"
    COMMAND_ERROR_IS_FATAL ANY)
