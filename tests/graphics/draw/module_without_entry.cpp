// A module that opens but lacks the drawing core's entry, for the loader's
// refusal of it.
extern "C" int kv_not_the_draw_core() {
    return 0;
}
