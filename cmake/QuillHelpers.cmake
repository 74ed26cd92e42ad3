# Small helpers shared by every folder's CMakeLists.txt.

# Adds every sub-folder of the current folder that holds a CMakeLists.txt, in name order.
# Lets each piece of the tree own its own build file.
function(quill_add_subfolders)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# quill_add_test(NAME name SOURCES a.cpp ... LIBS lib ... [WIDGETS])
# A Qt Test executable registered with CTest. Widget tests run on the offscreen platform.
function(quill_add_test)
  cmake_parse_arguments(T "WIDGETS" "NAME;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  set_target_properties(${T_NAME} PROPERTIES AUTOMOC ON)
  target_link_libraries(${T_NAME} PRIVATE Qt6::Test ${T_LIBS})
  target_compile_definitions(${T_NAME} PRIVATE
    QUILL_CORPUS_DIR="${QUILL_CORPUS_DIR}"
    QUILL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    QUILL_BINARY_DIR="${PROJECT_BINARY_DIR}")
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LC_ALL=C.UTF-8")
endfunction()

# quill_add_fuzz(NAME name SOURCES a.cpp ... LIBS lib ... SEEDS folder)
# With QUILL_LIBFUZZER the target links libFuzzer; otherwise it links a small driver that
# replays every file it is given, and CTest replays the seed corpus through it.
function(quill_add_fuzz)
  cmake_parse_arguments(F "" "NAME;SEEDS" "SOURCES;LIBS" ${ARGN})
  add_executable(${F_NAME} ${F_SOURCES})
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  if(QUILL_LIBFUZZER)
    target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
    target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  else()
    target_link_libraries(${F_NAME} PRIVATE quill_fuzz_replay)
  endif()
  if(F_SEEDS)
    add_test(NAME ${F_NAME}_seeds COMMAND ${F_NAME} -runs=0 ${F_SEEDS})
    set_tests_properties(${F_NAME}_seeds PROPERTIES TIMEOUT 600)
  endif()
endfunction()
