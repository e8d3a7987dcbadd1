# Warnings for our own targets only; third-party code keeps its own flags.
add_library(zive_warnings INTERFACE)
target_compile_options(zive_warnings INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wshadow -Wnon-virtual-dtor -Wno-missing-field-initializers>
  $<$<COMPILE_LANGUAGE:C>:-Wall -Wextra>)
