# One static library per source folder: every .cpp in the folder belongs to it, so adding a
# module is adding a file. DEPS appear in its own headers and so reach its users; PRIVATE_DEPS
# only its sources use.
function(kel_folder_library name)
  cmake_parse_arguments(K "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${K_DEPS} PRIVATE ${K_PRIVATE_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${K_DEPS} ${K_PRIVATE_DEPS})
  endif()
endfunction()

# A program is a library function plus a one-line main in main/<name>.cpp beside the library.
# Once the folder has its main/, the program must build: a missing main is an error.
function(kel_program exe lib)
  set(main_dir ${CMAKE_CURRENT_SOURCE_DIR}/main)
  if(NOT IS_DIRECTORY ${main_dir})
    return()
  endif()
  if(NOT EXISTS ${main_dir}/${exe}.cpp)
    message(FATAL_ERROR "${main_dir} has no ${exe}.cpp: the program ${exe} cannot be built")
  endif()
  add_executable(${exe} ${main_dir}/${exe}.cpp)
  # about: the program's --help and --version, before its own command line.
  target_link_libraries(${exe} PRIVATE ${lib} about)
  install(TARGETS ${exe} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()
