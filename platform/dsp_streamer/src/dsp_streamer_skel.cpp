// Host stand-in for the outside DSP stream library libdsp_streamer_skel. The
// receiver library is linked against it on the DSP but calls nothing in it, so the
// stand-in is an empty library of that name that exports nothing.
