# tavro_system_sources(<list variable>)
# A source named NAME_win32.cpp is the Windows sibling of NAME.cpp: on
# Windows it takes NAME.cpp's place, elsewhere it is left out. Siblings
# without a POSIX twin (NAME.cpp absent) are Windows-only helpers.
function(tavro_system_sources var)
  set(sources ${${var}})
  foreach(source IN LISTS sources)
    if(source MATCHES "^(.*)_win32\\.cpp$")
      if(WIN32)
        list(REMOVE_ITEM sources "${CMAKE_MATCH_1}.cpp")
      else()
        list(REMOVE_ITEM sources "${source}")
      endif()
    endif()
  endforeach()
  set(${var} ${sources} PARENT_SCOPE)
endfunction()
