# zuvo_event_messages(TARGET TABLE file)
#
# Windows only: the message file of the Event Log source "ZUVO Security",
# linked into TARGET. Its messages come from TABLE (core's
# system_log_events.def): a task category text per ZUVO_LOG_CATEGORY line
# and, per ZUVO_LOG_EVENT line, the event's message "%1%0", which shows the
# event's one string whole, without a line break after it. The .mc source
# is written here, compiled by windmc and linked by windres.
function(zuvo_event_messages target)
  if(NOT ZUVO_WINDOWS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "TABLE" "" ${ARGN})
  find_program(ZUVO_WINDMC NAMES x86_64-w64-mingw32-windmc windmc REQUIRED)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ARG_TABLE})

  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_messages)
  set(mc "MessageIdTypedef=DWORD\nLanguageNames=(English=0x409:MSG00409)\n\n")
  file(STRINGS ${ARG_TABLE} lines REGEX "^ZUVO_LOG_(CATEGORY|EVENT)\\(")
  set(ids "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^ZUVO_LOG_CATEGORY\\(([0-9]+), *([A-Za-z]+), *\"([^\"]+)\"\\)")
      string(APPEND mc "MessageId=${CMAKE_MATCH_1}\nSymbolicName=${CMAKE_MATCH_2}\n"
                       "Language=English\n${CMAKE_MATCH_3}\n.\n\n")
    elseif(line MATCHES "^ZUVO_LOG_EVENT\\(([0-9]+), *\"([^\"]*)\"")
      set(id ${CMAKE_MATCH_1})
      if(id IN_LIST ids)
        message(FATAL_ERROR "${ARG_TABLE}: event id ${id} twice")
      endif()
      list(APPEND ids ${id})
      string(APPEND mc "; ${CMAKE_MATCH_2}\nMessageId=${id}\nSymbolicName=kEvent${id}\n"
                       "Language=English\n%1%0\n.\n\n")
    else()
      message(FATAL_ERROR "${ARG_TABLE}: a line the message file cannot read: ${line}")
    endif()
  endforeach()
  file(CONFIGURE OUTPUT ${dir}/events.mc CONTENT "${mc}" @ONLY)
  # windmc's own .rc names the table relative to the folder it runs in; ours
  # names it whole.
  file(CONFIGURE OUTPUT ${dir}/events.rc
       CONTENT "LANGUAGE 0x9, 0x1\n1 MESSAGETABLE \"${dir}/MSG00409.bin\"\n")
  add_custom_command(
    OUTPUT ${dir}/MSG00409.bin
    COMMAND ${ZUVO_WINDMC} -U -h ${dir} -r ${dir} ${dir}/events.mc
    DEPENDS ${dir}/events.mc
    COMMENT "Compiling the Event Log messages of ${target}")
  target_sources(${target} PRIVATE ${dir}/events.rc)
  set_source_files_properties(${dir}/events.rc PROPERTIES OBJECT_DEPENDS ${dir}/MSG00409.bin)
endfunction()
