# Compiler settings shared by every target of the project: warnings, and
# the sanitizer instrumentation of the --sanitize build.
function(nuv_target_options target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  # Source locations printed in error and trace lines are relative to the
  # project, never the build machine's absolute path.
  target_compile_options(${target} PRIVATE -fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)
  # The runtime is also a shared library for the tests; nothing interposes
  # its symbols, so calls inside it may be inlined as in the executable.
  target_compile_options(${target} PRIVATE -fno-semantic-interposition)
  if(NUV_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if(NUV_SANITIZE)
    target_compile_options(${target} PRIVATE
      -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
endfunction()
