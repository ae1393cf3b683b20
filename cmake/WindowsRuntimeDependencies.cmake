# At install time, from cmake/WindowsDeploy.cmake: copies beside the installed
# program every DLL that it and its plugins import, and those DLLs' own,
# found in VANTOREL_DLL_FOLDERS. What is in none of them is Windows' own
# (kernel32, user32, ...), which Windows provides. Names are matched as
# Windows matches them, whatever their case.
#
#   VANTOREL_OBJDUMP       an objdump that reads PE files
#   VANTOREL_DLL_FOLDERS   where to look, in order
#   VANTOREL_DEPLOY_ROOTS  the installed program and plugins, relative to the prefix

# Run from the install script, which sets no policies of its own.
cmake_policy(PUSH)
cmake_policy(VERSION 3.25)

set(_root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")

function(_vantorel_imports file out)
    execute_process(COMMAND "${VANTOREL_OBJDUMP}" -p "${file}"
                    OUTPUT_VARIABLE _dump RESULT_VARIABLE _status ERROR_QUIET)
    if(NOT _status EQUAL 0)
        message(FATAL_ERROR "${VANTOREL_OBJDUMP} cannot read ${file}")
    endif()
    string(REGEX MATCHALL "DLL Name: [^\r\n]+" _lines "${_dump}")
    set(_names)
    foreach(_line IN LISTS _lines)
        string(REGEX REPLACE "^DLL Name: " "" _name "${_line}")
        string(STRIP "${_name}" _name)
        list(APPEND _names "${_name}")
    endforeach()
    set(${out} "${_names}" PARENT_SCOPE)
endfunction()

function(_vantorel_find_dll name out)
    string(TOLOWER "${name}" _wanted)
    foreach(_folder IN LISTS VANTOREL_DLL_FOLDERS)
        file(GLOB _candidates LIST_DIRECTORIES false "${_folder}/*.dll" "${_folder}/*.DLL")
        foreach(_candidate IN LISTS _candidates)
            cmake_path(GET _candidate FILENAME _file)
            string(TOLOWER "${_file}" _file)
            if(_file STREQUAL _wanted)
                set(${out} "${_candidate}" PARENT_SCOPE)
                return()
            endif()
        endforeach()
    endforeach()
    set(${out} "" PARENT_SCOPE)
endfunction()

set(_queue)
foreach(_relative IN LISTS VANTOREL_DEPLOY_ROOTS)
    list(APPEND _queue "${_root}/${_relative}")
endforeach()
set(_seen)
set(_windows_own)
while(_queue)
    list(POP_FRONT _queue _file)
    _vantorel_imports("${_file}" _names)
    foreach(_name IN LISTS _names)
        string(TOLOWER "${_name}" _key)
        if(_key IN_LIST _seen)
            continue()
        endif()
        list(APPEND _seen "${_key}")
        _vantorel_find_dll("${_name}" _found)
        if(_found)
            file(INSTALL "${_found}" DESTINATION "${_root}")
            cmake_path(GET _found FILENAME _copied)
            list(APPEND _queue "${_root}/${_copied}")
        else()
            list(APPEND _windows_own "${_name}")
        endif()
    endforeach()
endwhile()
list(SORT _windows_own CASE INSENSITIVE)
list(JOIN _windows_own " " _windows_own)
message(STATUS "Left to Windows: ${_windows_own}")

cmake_policy(POP)
