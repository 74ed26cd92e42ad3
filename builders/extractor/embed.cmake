# cmake -DINPUT=<built Extractor> -DOUTPUT=<generated .cpp> -P embed.cmake
# Turns the Extractor program into a byte array for the main program. The compact programs are
# found by their tags, so the program must not hold any of them as 8-bit text: the build fails if
# it does.
cmake_minimum_required(VERSION 3.25)
if(NOT INPUT OR NOT OUTPUT)
  message(FATAL_ERROR "embed.cmake needs INPUT and OUTPUT")
endif()
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hexLength)
if(hexLength EQUAL 0)
  message(FATAL_ERROR "${INPUT} is empty")
endif()

# "<BFN>", "</BFN>", "<BFD>", "</BFD>" in hexadecimal; a match counts only on a byte boundary.
foreach(tag 3c42464e3e 3c2f42464e3e 3c4246443e 3c2f4246443e)
  set(rest "${hex}")
  set(offset 0)
  while(TRUE)
    string(FIND "${rest}" "${tag}" at)
    if(at EQUAL -1)
      break()
    endif()
    math(EXPR absolute "${offset} + ${at}")
    math(EXPR odd "${absolute} % 2")
    if(odd EQUAL 0)
      message(FATAL_ERROR "${INPUT} holds the tag ${tag} at byte ${absolute}/2: compact programs would misread it")
    endif()
    math(EXPR next "${at} + 1")
    string(SUBSTRING "${rest}" ${next} -1 rest)
    math(EXPR offset "${offset} + ${next}")
  endwhile()
endforeach()

math(EXPR byteCount "${hexLength} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# Break the lines now and then so the generated file stays readable by editors.
string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
  "// Generated from the built Extractor program by embed.cmake; do not edit.\n"
  "#include \"builders/extractor/embedded.h\"\n\n"
  "namespace\n{\nconst uint8_t kExtractor[${byteCount}] = {\n${bytes}\n};\n}\n\n"
  "std::span<const uint8_t> extractor::EmbeddedExtractor()\n{\n    return kExtractor;\n}\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
