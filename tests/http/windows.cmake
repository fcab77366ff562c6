# The portable table of the response parser, unchanged, on the Windows target.
zeld_add_gtest(http_response_parser_test SOURCES response_parser_test.cpp LIBS zeld_http)
