# The bit-exactness tests again with the widest processor paths refused, so that a machine with
# them also checks the paths that machines without them take: no 512-bit code at all, and 512-bit
# code without the byte-permute extension. Sanitizer builds leave the wide paths out anyway.
if(NOT KX2_SANITIZER_SUBSET)
  foreach(test imaging_channel_shuffle_test imaging_demosaic_test imaging_plain_conversions_test
               imaging_converter_test)
    foreach(refused NO_WIDE_VECTORS NO_VBMI)
      add_test(NAME ${test}_${refused} COMMAND ${test})
      set_tests_properties(${test}_${refused} PROPERTIES
        TIMEOUT 120
        LABELS "narrower"
        ENVIRONMENT "${KX2_TEST_ENV};KX2_${refused}=1")
    endforeach()
  endforeach()
endif()
