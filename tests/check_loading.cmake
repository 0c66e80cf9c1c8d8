# Loads the shipped filter from a fresh folder that holds nothing but the filter, the two host
# libraries and the loader program: it must need nothing else, and answer through the entry
# points that a host resolves by name.
#   -DFOLDER=dir -DFILTER=lib -DBRISOL=lib -DFERRANT=lib -DLOADER=program [-DEMULATOR=program]

file(REMOVE_RECURSE ${FOLDER})
file(MAKE_DIRECTORY ${FOLDER})
foreach(file IN ITEMS ${FILTER} ${BRISOL} ${FERRANT} ${LOADER})
  file(COPY ${file} DESTINATION ${FOLDER})
endforeach()
get_filename_component(filter_name ${FILTER} NAME)
get_filename_component(loader_name ${LOADER} NAME)

execute_process(COMMAND ${EMULATOR} ${FOLDER}/${loader_name} ${FOLDER}/${filter_name}
                WORKING_DIRECTORY ${FOLDER} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                ERROR_VARIABLE err)
message(STATUS "${out}${err}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the filter did not load from ${FOLDER} (status ${rc})")
endif()
# The answer a host checks first: the size of the record it must keep for the filter.
if(NOT out MATCHES "query  2: 960 ")
  message(FATAL_ERROR "VwGetInfo gave an unexpected answer to query 2")
endif()
file(REMOVE_RECURSE ${FOLDER})
