# Fails the build (and removes the stub, so the next build tries again) when
# the linked stub is larger than libvexaplay can hand out.
file(SIZE "${STUB}" size)
if(size GREATER LIMIT)
  file(REMOVE "${STUB}")
  message(FATAL_ERROR "The player stub is ${size} bytes, more than the ${LIMIT} the seven pieces hold")
endif()
