# Packs resources/ into the sample archive vantorell.qarx beside the launcher.
# The device database is built from its SQL text and packed as
# gadget/gadget.db; the SQL itself stays out of the archive.
file(GLOB_RECURSE resource_files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/resources/*)
set(archive_extra)
set(archive_deps)
set(gadget_sql_dir ${PROJECT_SOURCE_DIR}/resources/gadget)
if(TARGET gadget_db AND EXISTS ${gadget_sql_dir}/schema.sql)
  file(GLOB gadget_sql CONFIGURE_DEPENDS ${gadget_sql_dir}/*.sql)
  list(SORT gadget_sql)
  add_custom_command(
    OUTPUT ${PROJECT_BINARY_DIR}/gadget.db
    COMMAND gadget_db ${PROJECT_BINARY_DIR}/gadget.db ${gadget_sql}
    DEPENDS gadget_db ${gadget_sql}
    COMMENT "Building gadget.db")
  list(APPEND archive_extra gadget/gadget.db=${PROJECT_BINARY_DIR}/gadget.db)
  list(APPEND archive_deps ${PROJECT_BINARY_DIR}/gadget.db)
endif()
add_custom_command(
  OUTPUT ${PROJECT_BINARY_DIR}/vantorell.qarx
  COMMAND qarx_pack -o ${PROJECT_BINARY_DIR}/vantorell.qarx --exclude "*.sql"
          ${PROJECT_SOURCE_DIR}/resources ${archive_extra}
  DEPENDS qarx_pack ${resource_files} ${archive_deps}
  COMMENT "Packing vantorell.qarx")
add_custom_target(sample_archive ALL DEPENDS ${PROJECT_BINARY_DIR}/vantorell.qarx)
