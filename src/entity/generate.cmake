# The entity model's generated code: tools/entgen/entgen.py reads the declarations
# (src/entity/schema/*.toml) and writes the per-entity headers, the list of entities, the table
# definitions and the tables' SQL under ${CMAKE_CURRENT_BINARY_DIR}/generated. Included by
# src/CMakeLists.txt before dv_core is made; the generated .cpp files join dv_core.

# Debian's interpreter first: the generator needs Python 3.11 (tomllib) and nothing else.
find_program(DV_PYTHON3 NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT DV_PYTHON3)
  find_package(Python3 3.11 REQUIRED COMPONENTS Interpreter)
  set(DV_PYTHON3 ${Python3_EXECUTABLE})
endif()

set(DV_ENTGEN_DIR ${CMAKE_SOURCE_DIR}/tools/entgen)
set(DV_ENTITY_DECLS_DIR ${CMAKE_CURRENT_SOURCE_DIR}/entity/schema)
set(DV_GENERATED_DIR ${CMAKE_CURRENT_BINARY_DIR}/generated)
file(GLOB DV_ENTITY_DECLS CONFIGURE_DEPENDS ${DV_ENTITY_DECLS_DIR}/*.toml)
file(GLOB DV_ENTGEN_SCRIPTS CONFIGURE_DEPENDS ${DV_ENTGEN_DIR}/*.py)

# The list of outputs depends on the declarations (companions are derived), so it is asked of
# the generator; a changed declaration re-runs this step.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${DV_ENTITY_DECLS} ${DV_ENTGEN_SCRIPTS})
execute_process(
  COMMAND ${DV_PYTHON3} -B ${DV_ENTGEN_DIR}/entgen.py --decls ${DV_ENTITY_DECLS_DIR} --list
  OUTPUT_VARIABLE dv_entgen_list
  ERROR_VARIABLE dv_entgen_error
  RESULT_VARIABLE dv_entgen_result)
if(NOT dv_entgen_result EQUAL 0)
  message(FATAL_ERROR "entity declarations: ${dv_entgen_error}")
endif()
string(REPLACE "\n" ";" dv_entgen_list "${dv_entgen_list}")
set(DV_ENTGEN_OUTPUTS "")
foreach(rel ${dv_entgen_list})
  if(rel)
    list(APPEND DV_ENTGEN_OUTPUTS ${DV_GENERATED_DIR}/${rel})
  endif()
endforeach()

add_custom_command(
  OUTPUT ${DV_ENTGEN_OUTPUTS}
  COMMAND ${DV_PYTHON3} -B ${DV_ENTGEN_DIR}/entgen.py --decls ${DV_ENTITY_DECLS_DIR}
          --out ${DV_GENERATED_DIR}
  DEPENDS ${DV_ENTITY_DECLS} ${DV_ENTGEN_SCRIPTS}
  COMMENT "Generating the entity model from src/entity/schema/*.toml"
  VERBATIM)

foreach(out ${DV_ENTGEN_OUTPUTS})
  if(out MATCHES "\\.cpp$")
    list(APPEND DV_GENERATED_SOURCES ${out})
  endif()
endforeach()
# The headers are sources too, so that every target that compiles against dv_core waits for them.
list(APPEND DV_GENERATED_SOURCES ${DV_ENTGEN_OUTPUTS})

# The generated files as a target of their own, for targets outside dv_core that compile
# sources including the entity headers (the fuzz targets).
add_custom_target(dv_entity_model DEPENDS ${DV_ENTGEN_OUTPUTS})
