# AddressSanitizer + UndefinedBehaviorSanitizer for the asan preset; any report fails the test.
if(QM_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# ThreadSanitizer for the tsan preset: the threads of the sound output and the player.
option(QM_TSAN "Build with ThreadSanitizer" OFF)
if(QM_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
