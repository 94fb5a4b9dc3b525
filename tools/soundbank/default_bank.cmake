# Makes the default bank: converts SOUNDFONT when it exists, otherwise the converter's
# synthesised collection. Run by the build with -DTOOL=... -DSOUNDFONT=... -DOUTPUT=... -P.
# SPDX-License-Identifier: GPL-2.0-or-later
get_filename_component(dir "${OUTPUT}" DIRECTORY)
if(EXISTS "${SOUNDFONT}")
  set(source "${SOUNDFONT}")
else()
  message(STATUS "No SoundFont at ${SOUNDFONT} (Debian package timgm6mb-soundfont): "
                 "the default bank is made of synthesised waves")
  set(source "${dir}/kestrel-synthesised.dls")
  execute_process(COMMAND "${TOOL}" --synthesize "${source}" OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
endif()
execute_process(COMMAND "${TOOL}" "${source}" "${OUTPUT}" OUTPUT_FILE "${OUTPUT}.txt" COMMAND_ERROR_IS_FATAL ANY)
