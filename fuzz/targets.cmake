# The fuzz targets, one per reader of outside data; <name>.cpp holds each.
set(TORVAN_FUZZ_TARGETS
  queue_file      # the queue file, loaded, saved and loaded again
  session_file    # the session file
  order_reply     # the guest order of a sign-in or state reply
  roughcut_reply  # rough-cut state, job and discovery replies
  source_lookup   # the automator's clip look-up reply
  import_reply    # the service's answer to a timeline import
  reply_envelope  # the envelope of every service reply
  http_head       # reply status lines and header fields
  choice_lists    # choice lists and the raw members of a reply
  reply_pieces    # token reply, upload reservation, error text of a non-package reply
  probe_output    # FFprobe's JSON output
  ffmpeg_lines    # FFmpeg's progress, sound level and shot lines
  tus_reply       # tus offsets and locations
  result_zip      # the result package, unpacked
  text_rules      # allowed origins, order codes, folder names
  card_label)     # card labels on Windows and POSIX paths

# Libraries a target uses directly, beyond the core.
set(TORVAN_FUZZ_LIBS_result_zip PkgConfig::LIBZIP ZLIB::ZLIB)
