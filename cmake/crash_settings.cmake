# The crash report's build settings: checked, and the server's host taken out for the notice.
#
# Run by itself it checks the values given with -D and prints "host=<host>" (the settings check of
# the tests runs it so): cmake -DVORSUM_SUPPORT_ADDRESS=... -DVORSUM_CRASH_REPORT_SERVER=... -P ...

# Sets host_out to the host the upload goes to (empty when nothing is sent); stops the
# configuration with a message for a value it refuses.
function(vorsum_crash_settings support server host_out)
  # Both the address and the host are put into the notice's format text, where a '%' would be
  # read as a conversion.
  if(NOT support MATCHES "^[A-Za-z0-9._+-]+@[A-Za-z0-9.-]+$")
    message(FATAL_ERROR "VORSUM_SUPPORT_ADDRESS must be a plain e-mail address (letters, digits, "
                        "'.', '_', '+' and '-' around one '@'; no '%'), not '${support}'")
  endif()
  # The upload is the process's memory: it goes over HTTPS only. A host name alone means HTTPS on
  # port 443 and the fixed path.
  set(host "")
  if(server MATCHES "^https://([A-Za-z0-9.-]+)(:[0-9]+)?(/[A-Za-z0-9._~:/?#@!$&'()*+,=%-]*)?$")
    set(host "${CMAKE_MATCH_1}")
  elseif(server MATCHES "^[A-Za-z0-9.-]+$")
    set(host "${server}")
  elseif(NOT server STREQUAL "")
    message(FATAL_ERROR "VORSUM_CRASH_REPORT_SERVER must be empty (nothing is sent), a host name "
                        "(HTTPS on port 443) or an https:// URL, not '${server}': the crash dump "
                        "is the process's memory and is sent over HTTPS only")
  endif()
  set(${host_out} "${host}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  vorsum_crash_settings("${VORSUM_SUPPORT_ADDRESS}" "${VORSUM_CRASH_REPORT_SERVER}" host)
  message("host=${host}")
endif()
