# The hardening Debian builds its packages with (dpkg-buildflags with
# hardening=+all on amd64): the stack protector, format checks, fortified C
# library calls wherever the compiler optimises, and relocations that are bound
# at start and then made read-only (relro, bindnow). GCC makes
# position-independent executables already. Not for sanitizer or fuzz builds,
# whose own checks the fortified calls would blunt.
if(WIN32 OR ZELD_SANITIZE OR ZELD_FUZZ)
  return()
endif()
add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
add_link_options(LINKER:-z,relro LINKER:-z,now)
