# Boot code assembled from our own NASM sources at build time and embedded in
# the platform library as byte arrays (see src/dos/shell/boot_code.h).
find_program(NASM_EXECUTABLE nasm REQUIRED)
set(BOOT_DIR ${CMAKE_CURRENT_LIST_DIR})
set(BOOT_OUT ${CMAKE_CURRENT_BINARY_DIR}/boot)
file(MAKE_DIRECTORY ${BOOT_OUT})

# name asm-source extra-nasm-flags...
function(qevpc_boot_blob name source)
  add_custom_command(
    OUTPUT ${BOOT_OUT}/${name}.bin
    COMMAND ${NASM_EXECUTABLE} -f bin ${ARGN} -o ${BOOT_OUT}/${name}.bin ${BOOT_DIR}/${source}
    DEPENDS ${BOOT_DIR}/${source}
    COMMENT "Assembling ${name}")
  add_custom_command(
    OUTPUT ${BOOT_OUT}/${name}.cpp
    COMMAND ${CMAKE_COMMAND} -DIN=${BOOT_OUT}/${name}.bin -DOUT=${BOOT_OUT}/${name}.cpp
            -DNAME=${name} -P ${BOOT_DIR}/embed.cmake
    DEPENDS ${BOOT_OUT}/${name}.bin ${BOOT_DIR}/embed.cmake)
  target_sources(platform_dos PRIVATE ${BOOT_OUT}/${name}.cpp)
endfunction()

qevpc_boot_blob(master_boot mbr.asm)
qevpc_boot_blob(plain_boot bootsect.asm)
qevpc_boot_blob(kit_boot bootsect.asm -DKIT_DISKETTE)
qevpc_boot_blob(plain_fixed_boot bootsect.asm -DFIXED_DISK)
qevpc_boot_blob(kit_fixed_boot bootsect.asm -DKIT_FIXED)
