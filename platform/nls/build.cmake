# Message catalogues: copied into <build>/mesg so that programs run from the
# build tree find them; installed under the software home's mesg directory.
file(GLOB QUILL_MESSAGE_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platform/messages/*.msg)
set(QUILL_MESSAGE_COPIES)
foreach(msg ${QUILL_MESSAGE_FILES})
  get_filename_component(msg_name ${msg} NAME)
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/mesg/${msg_name}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${msg} ${CMAKE_BINARY_DIR}/mesg/${msg_name}
    DEPENDS ${msg}
    COMMENT "Message catalogue ${msg_name}")
  list(APPEND QUILL_MESSAGE_COPIES ${CMAKE_BINARY_DIR}/mesg/${msg_name})
endforeach()
add_custom_target(quill_messages ALL DEPENDS ${QUILL_MESSAGE_COPIES})
add_dependencies(quillrt quill_messages)
install(FILES ${QUILL_MESSAGE_FILES} DESTINATION mesg)
