# jemalloc behind the base allocation functions, kept apart from the
# process's own malloc.
add_library(jemalloc_facade INTERFACE)
