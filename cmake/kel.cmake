# One static library per source folder: every .cpp in the folder belongs to it, so adding a
# module is adding a file.
function(kel_folder_library name)
  cmake_parse_arguments(K "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${K_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${K_DEPS})
  endif()
endfunction()

# A program is a library function plus a one-line main in <name>_main.cpp beside the library.
function(kel_program exe lib)
  add_executable(${exe} ${CMAKE_CURRENT_SOURCE_DIR}/main/${exe}.cpp)
  target_link_libraries(${exe} PRIVATE ${lib})
endfunction()
