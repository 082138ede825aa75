# CMake generated Testfile for 
# Source directory: /work/main/tests
# Build directory: /work/main/build/release/tests
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
add_test([=[Library.ExportsOnlyTheHeader]=] "/work/main/tests/check_exports.sh" "/work/main/build/release/lib/libkovalinder.so" "/work/main/include/kovalinder.h")
set_tests_properties([=[Library.ExportsOnlyTheHeader]=] PROPERTIES  _BACKTRACE_TRIPLES "/work/main/tests/CMakeLists.txt;35;add_test;/work/main/tests/CMakeLists.txt;0;")
