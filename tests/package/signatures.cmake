# The Windows packages signed as scripts/test-windows.sh has them signed, with a
# throw-away certificate: the program in the zip, the installer, and the
# uninstaller the installer writes (installed silently into a scratch folder of
# the Wine prefix's Z: drive and removed again) each carry an Authenticode
# SHA-256 signature that `osslsigncode verify` accepts against that certificate;
# and the certificate's password is in none of the packaging's logs.
#
#   cmake -DINSTALLER=<setup.exe> -DPROGRAM=<the zip's program> -DCA=<certificate>
#         -DPASSWORD_FILE=<file> -DLOGS=<folder> -DWINE=<wine64> -DWORK=<folder>
#         -DUNINSTALLER=<name> -P signatures.cmake

function(check_signed file)
  execute_process(COMMAND osslsigncode verify -CAfile ${CA} -in ${file} RESULT_VARIABLE status
                  OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0 OR NOT output MATCHES "Signature verification: ok"
     OR NOT output MATCHES "Message digest algorithm  : SHA256")
    message(SEND_ERROR "${file} is not signed as it should be (status ${status}):\n${output}")
  endif()
endfunction()

check_signed(${PROGRAM})
check_signed(${INSTALLER})

# The uninstaller exists only once the installer has written it.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
string(REPLACE "/" "\\" folder "Z:${WORK}/installed")
execute_process(COMMAND ${WINE} ${INSTALLER} /S /D=${folder} RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT EXISTS ${WORK}/installed/${UNINSTALLER})
  message(FATAL_ERROR "the installer did not install into ${WORK}/installed (status ${status})")
endif()
check_signed(${WORK}/installed/${UNINSTALLER})
# In place (_?=), so that it is done when wine returns.
execute_process(COMMAND ${WINE} ${WORK}/installed/${UNINSTALLER} /S "_?=${folder}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(SEND_ERROR "the uninstaller failed (status ${status})")
endif()
file(REMOVE_RECURSE ${WORK})

file(READ ${PASSWORD_FILE} password)
file(GLOB_RECURSE logs ${LOGS}/*.log ${LOGS}/*.txt ${LOGS}/*.nsi)
foreach(log IN LISTS logs)
  file(READ ${log} text)
  string(FIND "${text}" "${password}" at)
  if(NOT at EQUAL -1)
    message(SEND_ERROR "the signing password is in ${log}")
  endif()
endforeach()
