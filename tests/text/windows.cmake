# The portable table of the UTF-8 and UTF-16 decoding, unchanged, on the Windows
# target (where file names may hold unpaired surrogates).
zeld_add_gtest(text_utf8_test SOURCES utf8_test.cpp LIBS zeld_text)
