# Delay-import libraries for system DLLs that must not be bound when the process loads.
#
# The toolchain ships ordinary import libraries only. For each named library this reads the
# functions of its import library (a code thunk with its __imp_ pointer; data exports cannot be
# delay-loaded and stay out), writes a .def file and has dlltool turn it into a delay-import
# library. Linked before the ordinary import libraries, its thunks win: the DLL is loaded by
# mingw-w64's __delayLoadHelper2 (LoadLibraryA by name) on the first call into it, so under the
# search order that start-up has hardened by then. On i686 the stub symbols are made local (see
# below), so there a call must go through the __imp_ pointer, as the system headers' dllimport
# declarations make every call do; a direct call would bind the DLL, which the image check sees.

# Sets out to a list of delay-import library files, one per name in ARGN ("shell32", ...).
function(vorsum_delay_import_libs out)
  set(dir ${CMAKE_BINARY_DIR}/delayimp)
  file(MAKE_DIRECTORY ${dir})
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^i[3-6]86$")
    # stdcall symbols carry "@n"; the DLLs export the bare names (dlltool --kill-at).
    set(machine i386)
    set(extra -k)
    set(prefix "_")
  else()
    set(machine i386:x86-64)
    set(extra)
    set(prefix "")
  endif()
  set(libs)
  foreach(name ${ARGN})
    find_library(VORSUM_IMPLIB_${name} NAMES lib${name}.a REQUIRED NO_DEFAULT_PATH
                 PATHS ${CMAKE_FIND_ROOT_PATH}/lib)
    set(implib ${VORSUM_IMPLIB_${name}})
    set(lib ${dir}/lib${name}_delay.a)
    set(def ${dir}/${name}.def)
    if(NOT EXISTS ${lib} OR ${implib} IS_NEWER_THAN ${lib}
       OR ${CMAKE_CURRENT_FUNCTION_LIST_FILE} IS_NEWER_THAN ${lib})
      execute_process(COMMAND ${CMAKE_DLLTOOL} -I ${implib}
                      OUTPUT_VARIABLE dll OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
      execute_process(COMMAND ${CMAKE_NM} ${implib}
                      OUTPUT_VARIABLE symbols ERROR_QUIET COMMAND_ERROR_IS_FATAL ANY)
      string(REGEX MATCHALL "[^\n]+" lines "${symbols}")
      set(code)
      set(imported)
      foreach(line ${lines})
        if(line MATCHES "^[0-9a-f]+ T ${prefix}(.+)$")
          list(APPEND code ${CMAKE_MATCH_1})
        elseif(line MATCHES "^[0-9a-f]+ I __imp_${prefix}(.+)$")
          list(APPEND imported ${CMAKE_MATCH_1})
        endif()
      endforeach()
      # Functions: imported names that also have a code thunk.
      set(data ${imported})
      if(code)
        list(REMOVE_ITEM data ${code})
      endif()
      set(functions ${imported})
      if(data)
        list(REMOVE_ITEM functions ${data})
      endif()
      list(REMOVE_DUPLICATES functions)
      list(JOIN functions "\n" text)
      file(WRITE ${def} "LIBRARY \"${dll}\"\nEXPORTS\n${text}\n")
      file(REMOVE ${lib})
      execute_process(COMMAND ${CMAKE_DLLTOOL} -m ${machine} ${extra} -d ${def} -y ${lib}
                      WORKING_DIRECTORY ${dir} COMMAND_ERROR_IS_FATAL ANY)
      if(prefix)
        # The i386 linker drops the jump stub of an import-library member when nothing names the
        # stub's symbol (calls through __declspec(dllimport) name only __imp_...). In a delay
        # import that stub is where the IAT slot points until the first call, so the slot would
        # stay 0. Made local, the symbol is invisible to that check and the stub stays.
        list(TRANSFORM functions PREPEND "_")
        list(JOIN functions "\n" stubs)
        file(WRITE ${dir}/${name}.stubs "${stubs}\n")
        execute_process(COMMAND ${CMAKE_OBJCOPY} --localize-symbols=${dir}/${name}.stubs ${lib}
                        COMMAND_ERROR_IS_FATAL ANY)
      endif()
    endif()
    list(APPEND libs ${lib})
  endforeach()
  set(${out} ${libs} PARENT_SCOPE)
endfunction()
