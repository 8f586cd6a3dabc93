# Writes the light skeleton of the kernel scan's program: cmake -P with
# BPFTOOL, OBJECT and OUTPUT. Debian 12's bpftool writes calls with the map's
# value size and number of entries apart, where libbpf 1.1's
# skel_internal.h takes one mapped size: the skeleton is then preceded by
# shims that turn the one form into the other.
execute_process(COMMAND ${BPFTOOL} gen skeleton -L ${OBJECT} name kernel_scan
                OUTPUT_VARIABLE skeleton RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "bpftool gen skeleton failed: ${errors}")
endif()
set(shims "")
if(skeleton MATCHES "skel_free_map_data\\([^;,]*,[^;,]*,[^;,]*,[^;,]*\\);")
  set(shims "static inline size_t quorvel_mapped_size(size_t value_size, size_t entries) {
    const size_t page = (size_t)sysconf(_SC_PAGESIZE);
    return (value_size * entries + page - 1) / page * page;
}
#define skel_prep_map_data(val, value_size, entries, data_size) \\
    skel_prep_map_data(val, quorvel_mapped_size(value_size, entries), data_size)
#define skel_free_map_data(p, addr, value_size, entries) \\
    skel_free_map_data(p, addr, quorvel_mapped_size(value_size, entries))
#define skel_finalize_map_data(init, value_size, entries, flags, fd) \\
    skel_finalize_map_data(init, quorvel_mapped_size(value_size, entries), flags, fd)
")
endif()
file(WRITE ${OUTPUT} "/* Generated from the kernel scan's program; do not edit. */
#include <errno.h>
#include <unistd.h>
#include <linux/types.h>
#include <bpf/skel_internal.h>
${shims}
${skeleton}")
