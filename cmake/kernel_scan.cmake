# The kernel scan's program (src/platform/linux/kernel_scan.bpf.c), compiled
# for the BPF target by clang and embedded in the core as a light skeleton,
# which loads it with nothing but system calls (no libbpf at run time).
# Built where clang, bpftool and libbpf's headers are found (Debian: clang,
# llvm, bpftool, libbpf-dev); elsewhere the core is built without it and
# scans /proc only. QUORVEL_KERNEL_SCAN=OFF leaves it out on purpose.
option(QUORVEL_KERNEL_SCAN "Build the kernel scan (BPF) where its tools are found" ON)

set(QUORVEL_KERNEL_SCAN_BUILT OFF)
if(QUORVEL_KERNEL_SCAN AND CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT CMAKE_CROSSCOMPILING)
  find_program(QUORVEL_BPF_CLANG NAMES clang clang-16 clang-15 clang-14)
  find_program(QUORVEL_BPFTOOL NAMES bpftool PATHS /usr/sbin /sbin)
  find_program(QUORVEL_LLVM_STRIP NAMES llvm-strip llvm-strip-16 llvm-strip-15 llvm-strip-14)
  find_path(QUORVEL_LIBBPF_INCLUDE NAMES bpf/skel_internal.h bpf/bpf_helpers.h)
  if(QUORVEL_BPF_CLANG AND QUORVEL_BPFTOOL AND QUORVEL_LLVM_STRIP AND QUORVEL_LIBBPF_INCLUDE)
    set(QUORVEL_KERNEL_SCAN_BUILT ON)
  else()
    message(STATUS "Kernel scan: not built (needs clang, llvm-strip, bpftool and libbpf's headers)")
  endif()
endif()

if(QUORVEL_KERNEL_SCAN_BUILT)
  enable_language(C)
  set(_src ${CMAKE_CURRENT_SOURCE_DIR}/src/platform/linux)
  set(_out ${CMAKE_CURRENT_BINARY_DIR}/kernel_scan)
  file(MAKE_DIRECTORY ${_out})
  add_custom_command(
    OUTPUT ${_out}/kernel_scan.lskel.h
    COMMAND ${QUORVEL_BPF_CLANG} -O2 -g -target bpf -I${_src} -I${QUORVEL_LIBBPF_INCLUDE}
            -c ${_src}/kernel_scan.bpf.c -o ${_out}/kernel_scan.bpf.o
    COMMAND ${QUORVEL_LLVM_STRIP} -g ${_out}/kernel_scan.bpf.o
    COMMAND ${CMAKE_COMMAND} -DBPFTOOL=${QUORVEL_BPFTOOL} -DOBJECT=${_out}/kernel_scan.bpf.o
            -DOUTPUT=${_out}/kernel_scan.lskel.h -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/kernel_scan_skeleton.cmake
    DEPENDS ${_src}/kernel_scan.bpf.c ${_src}/kernel_scan_record.h ${CMAKE_CURRENT_SOURCE_DIR}/cmake/kernel_scan_skeleton.cmake
    COMMENT "Compiling the kernel scan's BPF program"
    VERBATIM)
  add_library(quorvel_kernel_scan_loader STATIC ${_src}/kernel_scan_loader.c ${_out}/kernel_scan.lskel.h)
  target_include_directories(quorvel_kernel_scan_loader PRIVATE ${_out} ${_src} ${QUORVEL_LIBBPF_INCLUDE})
  target_compile_options(quorvel_kernel_scan_loader PRIVATE -Wall $<$<BOOL:${QUORVEL_WERROR}>:-Werror>)
  set_target_properties(quorvel_kernel_scan_loader PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_link_libraries(quorvel_core PRIVATE quorvel_kernel_scan_loader)
  set_source_files_properties(${_src}/kernel_scan.cpp PROPERTIES COMPILE_DEFINITIONS QUORVEL_KERNEL_SCAN_BUILT=1)
  message(STATUS "Kernel scan: built in")
endif()
