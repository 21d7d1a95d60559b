# Writes one of kviz's own documents (the manual page or the bash completion),
# which kviz prints from its options: cmake -DKVIZ=... -DWHAT=man -DOUT=... -P write_doc.cmake
execute_process(COMMAND "${KVIZ}" generate "${WHAT}" OUTPUT_FILE "${OUT}.part" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE "${OUT}.part")
  message(FATAL_ERROR "kviz generate ${WHAT} failed: ${status}")
endif()
file(RENAME "${OUT}.part" "${OUT}")
