# Fails when an object file moves a 32- or 64-byte vector register to or
# from the stack with an aligned move (vmovaps, vmovapd, vmovdqa,
# vmovdqa32, vmovdqa64): Windows keeps the stack aligned to 16 bytes only,
# so such a move of the AVX code faults whenever the frame is not aligned
# to the vector's size. Unaligned moves (vmovdqu) and 16-byte registers are
# safe. Script mode; the caller passes OBJDUMP and OBJECTS (separated by
# "|").

string(REPLACE "|" ";" OBJECTS "${OBJECTS}")
set(found 0)
set(checked 0)
foreach(object IN LISTS OBJECTS)
  execute_process(COMMAND ${OBJDUMP} -d --no-show-raw-insn ${object}
                  OUTPUT_VARIABLE listing RESULT_VARIABLE status)
  if(NOT status STREQUAL "0")
    message(FATAL_ERROR "${OBJDUMP} cannot read ${object}")
  endif()
  math(EXPR checked "${checked} + 1")
  string(REGEX MATCHALL
         "[^\n]*vmov(aps|apd|dqa|dqa32|dqa64)[ \t][^\n]*%[yz]mm[^\n]*"
         moves "${listing}")
  foreach(move IN LISTS moves)
    if(move MATCHES "\\(%r[sb]p\\)")
      message(SEND_ERROR "${object}: an aligned vector move on the stack: ${move}")
      math(EXPR found "${found} + 1")
    endif()
  endforeach()
endforeach()
if(found GREATER 0)
  message(FATAL_ERROR "${found} aligned vector moves on the stack")
endif()
message(STATUS "${checked} objects: no aligned vector move of 32 or 64 bytes on the stack")
