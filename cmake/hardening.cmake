# The protections Debian builds its own programs with (dpkg-buildflags' defaults plus bindnow):
# checked string and memory calls, stack canaries, and a read-only relocation table resolved at
# start. They go on everything this tree compiles, so the tests run the code that ships.
#
# The sanitizer and fuzzing builds keep their own instrumentation instead: the checked libc
# calls would go around some of AddressSanitizer's interceptors and hide what they catch.
if(VKF_SANITIZE OR VKF_FUZZ)
  return()
endif()

add_compile_options(-fstack-protector-strong)
# The checked calls need the optimiser; an unoptimised Debug build would only warn. A compiler
# that defines the macro itself gets ours instead of a redefinition warning.
add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
add_link_options(-Wl,-z,relro -Wl,-z,now)
