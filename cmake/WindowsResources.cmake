# Icon, manifest and version information for Vantorel.exe, from
# resources/windows/vantorel.rc. Included right after the vantorel target is
# defined; does nothing off Windows.
if(NOT WIN32)
    return()
endif()

enable_language(RC)

set(_vantorel_windows_resources "${CMAKE_CURRENT_LIST_DIR}/../resources/windows")
cmake_path(NORMAL_PATH _vantorel_windows_resources)

# The file version Windows shows, and Windows Installer compares, is the
# project's (project(... VERSION)); fields it does not give are 0.
set(_vantorel_version_header "${CMAKE_CURRENT_BINARY_DIR}/vantorel-version.h")
set(_vantorel_version_fields)
set(_vantorel_version_defines)
foreach(_vantorel_field MAJOR MINOR PATCH TWEAK)
    set(_vantorel_value "${PROJECT_VERSION_${_vantorel_field}}")
    if(_vantorel_value STREQUAL "")
        set(_vantorel_value 0)
    endif()
    list(APPEND _vantorel_version_fields "${_vantorel_value}")
    string(APPEND _vantorel_version_defines "#define VANTOREL_VERSION_${_vantorel_field} ${_vantorel_value}\n")
endforeach()
list(JOIN _vantorel_version_fields "." _vantorel_version_text)
file(CONFIGURE OUTPUT "${_vantorel_version_header}"
     CONTENT "${_vantorel_version_defines}#define VANTOREL_VERSION_TEXT \"${_vantorel_version_text}\"\n")

target_sources(vantorel PRIVATE "${_vantorel_windows_resources}/vantorel.rc")
set_source_files_properties("${_vantorel_windows_resources}/vantorel.rc" PROPERTIES
    # windres reports no dependencies of its own: a new icon, manifest or
    # version must still rebuild the resources.
    OBJECT_DEPENDS "${_vantorel_windows_resources}/vantorel.ico;${_vantorel_windows_resources}/vantorel.manifest;${_vantorel_version_header}"
    INCLUDE_DIRECTORIES "${_vantorel_windows_resources};${CMAKE_CURRENT_BINARY_DIR}")

# The manifest comes from the resource script alone; a second one would make
# Windows pick either.
if(MSVC)
    # The linker would otherwise make and embed its own.
    target_link_options(vantorel PRIVATE /MANIFEST:NO)
elseif(MINGW)
    # Some MinGW-w64 toolchains (MSYS2's among them) have gcc link a
    # default-manifest.o into every program. gcc looks in -B folders first, so
    # an empty archive of that name there stands in for it; ld takes an
    # archive with no members as contributing nothing.
    set(_vantorel_no_default_manifest "${CMAKE_CURRENT_BINARY_DIR}/no-default-manifest")
    file(WRITE "${_vantorel_no_default_manifest}/default-manifest.o" "!<arch>\n")
    target_link_options(vantorel PRIVATE "-B${_vantorel_no_default_manifest}/")
endif()

unset(_vantorel_windows_resources)
unset(_vantorel_version_header)
unset(_vantorel_version_fields)
unset(_vantorel_version_defines)
unset(_vantorel_version_text)
unset(_vantorel_field)
unset(_vantorel_value)
unset(_vantorel_no_default_manifest)
