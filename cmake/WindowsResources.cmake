# Icon, manifest and version information for Vantorel.exe, from
# resources/windows/vantorel.rc. Included right after the vantorel target is
# defined; does nothing off Windows.
if(NOT WIN32)
    return()
endif()

enable_language(RC)

set(_vantorel_windows_resources "${CMAKE_CURRENT_LIST_DIR}/../resources/windows")
cmake_path(NORMAL_PATH _vantorel_windows_resources)

target_sources(vantorel PRIVATE "${_vantorel_windows_resources}/vantorel.rc")
set_source_files_properties("${_vantorel_windows_resources}/vantorel.rc" PROPERTIES
    # windres reports no dependencies of its own: a new icon or manifest must
    # still rebuild the resources.
    OBJECT_DEPENDS "${_vantorel_windows_resources}/vantorel.ico;${_vantorel_windows_resources}/vantorel.manifest"
    INCLUDE_DIRECTORIES "${_vantorel_windows_resources}")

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
unset(_vantorel_no_default_manifest)
