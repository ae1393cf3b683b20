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

# What vantorel.wxs says and wixl does not write:
# - the components installed only when asked for. Their condition holds on
#   uninstall too (REMOVE="ALL"), or Windows Installer would leave them behind;
# - the properties an administrator gives, and those read back from the
#   installation in place, as secure: passed on when a non-administrator's
#   install is elevated;
# - the same version as one to upgrade: its upgrade row with the maximum
#   version included (a row's attributes are part of its key, so it is
#   written anew), so that this version built again replaces the one
#   installed rather than installing beside it.
file(READ "${WXS}" _wxs)
if(NOT _wxs MATCHES "UpgradeCode=\"([^\"]+)\"")
    message(FATAL_ERROR "WindowsMsi.cmake: no UpgradeCode in ${WXS}")
endif()
string(TOUPPER "{${CMAKE_MATCH_1}}" _upgrade_code)
set(_msidbUpgradeAttributesMigrateFeatures 1)
set(_msidbUpgradeAttributesVersionMaxInclusive 512)
math(EXPR _upgrade_attributes "${_msidbUpgradeAttributesMigrateFeatures} | ${_msidbUpgradeAttributesVersionMaxInclusive}")
set(_secure SERVICEURL AUTOSTART REMEMBEREDSERVICEURL REMEMBEREDAUTOSTART WIX_UPGRADE_DETECTED WIX_DOWNGRADE_DETECTED)
list(JOIN _secure ";" _secure)
execute_process(
    COMMAND "${MSIBUILD}" "${MSI}"
            -q "UPDATE `Component` SET `Condition` = 'SERVICEURL OR REMOVE~=\"ALL\"' WHERE `Component` = 'ServiceUrl'"
            -q "UPDATE `Component` SET `Condition` = 'AUTOSTART=\"1\" OR REMOVE~=\"ALL\"' WHERE `Component` = 'AutoStart'"
            -q "UPDATE `Property` SET `Value` = '${_secure}' WHERE `Property` = 'SecureCustomProperties'"
            -q "DELETE FROM `Upgrade` WHERE `ActionProperty` = 'WIX_UPGRADE_DETECTED'"
            -q "INSERT INTO `Upgrade` (`UpgradeCode`, `VersionMax`, `Attributes`, `ActionProperty`) VALUES ('${_upgrade_code}', '${VERSION}', ${_upgrade_attributes}, 'WIX_UPGRADE_DETECTED')"
    COMMAND_ERROR_IS_FATAL ANY)
