# Writes the bill of materials, quill-companions.cdx.json (CycloneDX 1.6 JSON): the product;
# each program with the SHA-256 and SHA-512 of the bytes shipped; each third-party part from
# the one list of parts (packaging/CMakeLists.txt) with its version as built, supplier, licence
# and the package URL of the Debian source package it came from; which program contains which
# part. Its time is the source date and its serial number is derived from the rest of its
# content, so the same programs give the same file.
# Usage: cmake -DPARTS=parts.cmake -DPROGRAMS_DIR=dir -DPROGRAMS=a,b -DNAME=product
#        -DVERSION=x.y.z -DSUPPLIER=text -DEPOCH=seconds -DOUT=file -P bill_of_materials.cmake
foreach(input PARTS PROGRAMS_DIR PROGRAMS NAME VERSION SUPPLIER EPOCH OUT)
  if(NOT DEFINED ${input})
    message(FATAL_ERROR "bill_of_materials.cmake: ${input} is not set")
  endif()
endforeach()

string(REPLACE "," ";" PROGRAMS "${PROGRAMS}")

function(json_text out value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  set(${out} "\"${value}\"" PARENT_SCOPE)
endfunction()

set(part_components "")
set(part_refs "")
foreach(program IN LISTS PROGRAMS)
  set(parts_of_${program} "")
endforeach()
# One part: its component, and its reference added to each program that contains it.
macro(quill_part name licence package version source source_version)
  json_text(q_name "${name}")
  json_text(q_licence "${licence}")
  set(q_ref "\"part:${source}/${package}\"")
  json_text(q_version "${version}")
  json_text(q_purl "pkg:deb/debian/${source}@${source_version}?arch=source")
  string(APPEND part_components ",\n    {\n      \"type\": \"library\",\n"
         "      \"bom-ref\": ${q_ref},\n"
         "      \"supplier\": {\"name\": \"Debian\", \"url\": [\"https://www.debian.org\"]},\n"
         "      \"name\": ${q_name},\n      \"version\": ${q_version},\n"
         "      \"description\": \"Debian package ${package}\",\n"
         "      \"licenses\": [{\"expression\": ${q_licence}}],\n"
         "      \"purl\": ${q_purl}\n    }")
  foreach(q_program ${ARGN})
    if(NOT DEFINED parts_of_${q_program})
      message(FATAL_ERROR "the part ${name} names ${q_program}, which is not shipped")
    endif()
    list(APPEND parts_of_${q_program} ${q_ref})
  endforeach()
endmacro()
include(${PARTS})

json_text(product_name "${NAME}")
json_text(product_version "${VERSION}")
json_text(supplier "${SUPPLIER}")
set(program_components "")
set(program_refs "")
set(dependencies "")
foreach(program IN LISTS PROGRAMS)
  set(file ${PROGRAMS_DIR}/${program})
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "bill_of_materials.cmake: no program ${file}")
  endif()
  file(SHA256 ${file} sha256)
  file(SHA512 ${file} sha512)
  set(ref "\"program:${program}\"")
  list(APPEND program_refs ${ref})
  string(APPEND program_components ",\n    {\n      \"type\": \"application\",\n"
         "      \"bom-ref\": ${ref},\n      \"supplier\": {\"name\": ${supplier}},\n"
         "      \"name\": \"${program}\",\n      \"version\": ${product_version},\n"
         "      \"hashes\": [\n"
         "        {\"alg\": \"SHA-256\", \"content\": \"${sha256}\"},\n"
         "        {\"alg\": \"SHA-512\", \"content\": \"${sha512}\"}\n      ]\n    }")
  list(JOIN parts_of_${program} ", " parts)
  string(APPEND dependencies ",\n    {\"ref\": ${ref}, \"dependsOn\": [${parts}]}")
endforeach()
list(JOIN program_refs ", " programs)
string(SUBSTRING "${program_components}${part_components}" 1 -1 components)

set(ENV{SOURCE_DATE_EPOCH} ${EPOCH})
string(TIMESTAMP timestamp "%Y-%m-%dT%H:%M:%SZ" UTC)
string(CONCAT body "  \"version\": 1,\n  \"metadata\": {\n    \"timestamp\": \"${timestamp}\",\n"
                   "    \"component\": {\n      \"type\": \"application\",\n"
                   "      \"bom-ref\": \"product\",\n      \"supplier\": {\"name\": ${supplier}},\n"
                   "      \"name\": ${product_name},\n"
                   "      \"version\": ${product_version}\n    }\n  },\n"
                   "  \"components\": [${components}\n  ],\n"
                   "  \"dependencies\": [\n    {\"ref\": \"product\", \"dependsOn\": [${programs}]}"
                   "${dependencies}\n  ]\n}\n")
# The serial number: a name-based UUID of everything else the file says.
string(UUID serial NAMESPACE 6ba7b811-9dad-11d1-80b4-00c04fd430c8 NAME "${body}" TYPE SHA1)
file(WRITE ${OUT} "{\n  \"bomFormat\": \"CycloneDX\",\n  \"specVersion\": \"1.6\",\n"
     "  \"serialNumber\": \"urn:uuid:${serial}\",\n${body}")
