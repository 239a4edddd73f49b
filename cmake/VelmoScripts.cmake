# velmo_stage_scripts: copies embedded script modules into <build>/scripts/<folder>/, byte for
# byte as the back end writes them into the data folder, so script tests and benchmarks import the
# very bytes that ship.
#
#   velmo_stage_scripts(<target> <folder> <file>...)
function(velmo_stage_scripts target folder)
  set(staged)
  foreach(source IN LISTS ARGN)
    cmake_path(GET source FILENAME name)
    set(destination ${CMAKE_BINARY_DIR}/scripts/${folder}/${name})
    add_custom_command(
      OUTPUT ${destination}
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${source} ${destination}
      DEPENDS ${source}
      VERBATIM)
    list(APPEND staged ${destination})
  endforeach()
  add_custom_target(${target} ALL DEPENDS ${staged})
endfunction()

# velmo_embed_scripts: generates <output> (a C++ source) holding the bytes of each file, in order,
# through cmake/embed_text.cmake: <namespace>::<function>(int index) -> std::string_view.
#
#   velmo_embed_scripts(<output> <namespace> <function> <file>...)
function(velmo_embed_scripts output namespace function)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${output} "-DINPUTS=${ARGN}"
            -DNAMESPACE=${namespace} -DFUNCTION=${function}
            -P ${CMAKE_SOURCE_DIR}/cmake/embed_text.cmake
    DEPENDS ${ARGN} ${CMAKE_SOURCE_DIR}/cmake/embed_text.cmake
    COMMENT "Embedding the script modules of ${namespace}"
    VERBATIM)
endfunction()
