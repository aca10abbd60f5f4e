# Tests of the configuration store: descriptions, bindings and pages, the TOML
# writer, location and loading, saving, backups and page files.
# Included from this folder's CMakeLists.txt.
set(VESTREL_STORE_TESTS_DIR ${CMAKE_CURRENT_LIST_DIR})
vestrel_test(NAME config_describe_test
  SOURCES ${VESTREL_STORE_TESTS_DIR}/test_describe.cpp LIBS vestrel_config)
vestrel_test(NAME config_bindings_test
  SOURCES ${VESTREL_STORE_TESTS_DIR}/test_bindings.cpp LIBS vestrel_config)
vestrel_test(NAME config_writer_test
  SOURCES ${VESTREL_STORE_TESTS_DIR}/test_writer.cpp LIBS vestrel_config)
vestrel_test(NAME config_store_test
  SOURCES ${VESTREL_STORE_TESTS_DIR}/test_store.cpp LIBS vestrel_config vestrel_test_pipe)
vestrel_test(NAME config_save_test
  SOURCES ${VESTREL_STORE_TESTS_DIR}/test_save.cpp
  LIBS vestrel_config vestrel_test_pipe vestrel_test_folder_names vestrel_test_file_size)
target_compile_definitions(config_store_test PRIVATE VESTREL_CASES_DIR="${VESTREL_STORE_TESTS_DIR}/cases")
target_compile_definitions(config_save_test PRIVATE VESTREL_CASES_DIR="${VESTREL_STORE_TESTS_DIR}/cases")
# Its own program: it replaces fsync for every test in it, and rename and the
# exchange.
vestrel_test(NAME config_save_flush_test
  SOURCES ${VESTREL_STORE_TESTS_DIR}/test_save_flush.cpp
  LIBS vestrel_config vestrel_test_folder_names vestrel_test_rename_seams ${CMAKE_DL_LIBS})
# Its own program: it replaces rename and the exchange for every test in it.
vestrel_test(NAME config_save_race_test
  SOURCES ${VESTREL_STORE_TESTS_DIR}/test_save_race.cpp LIBS vestrel_config vestrel_test_file_size vestrel_test_folder_names vestrel_test_rename_seams)
