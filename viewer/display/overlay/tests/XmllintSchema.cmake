# The profile keeps the section without namespace; the schemas want it in the overlay namespace.
file(READ ${XML}/DefaultOverlay.xml text)
string(REPLACE "<KORVIAOVERLAY " "<KORVIAOVERLAY xmlns=\"urn:schemas-quenwickkorvia-com:korvia-overlay\" " text "${text}")
file(WRITE ${WORK}/DefaultOverlay-ns.xml "${text}")
execute_process(COMMAND ${XMLLINT} --noout --nonet --schema ${XML}/Overlay.xsd ${WORK}/DefaultOverlay-ns.xml
                RESULT_VARIABLE valid ERROR_VARIABLE out)
if(NOT valid EQUAL 0)
  message(FATAL_ERROR "the default overlay does not validate: ${out}")
endif()
# A row holding an element the schema does not allow must be refused.
string(REPLACE "<ROW crop=\"\"><OVERLAYITEM item=\"PatientName\"/></ROW>" "<ROW><BOGUS/></ROW>" bad "${text}")
file(WRITE ${WORK}/BadOverlay-ns.xml "${bad}")
execute_process(COMMAND ${XMLLINT} --noout --nonet --schema ${XML}/Overlay.xsd ${WORK}/BadOverlay-ns.xml
                RESULT_VARIABLE invalid ERROR_QUIET)
if(invalid EQUAL 0)
  message(FATAL_ERROR "a row with an unknown element was accepted")
endif()
