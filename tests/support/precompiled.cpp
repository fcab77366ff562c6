// The shared precompiled header of the test programs (support/precompiled.h) is made with this empty file.
