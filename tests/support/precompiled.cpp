// The shared precompiled header of the test programs is made from this empty file.
