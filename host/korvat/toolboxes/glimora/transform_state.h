#pragma once
// The orientation record every transformable view keeps and the window reads. No Qt: code that only
// applies a record to pixels (the volume preview's slice pipeline) needs none of the preview framework.

namespace korvat::toolboxes::glimora {

/// A view's orientation, applied in the order rotation, vertical flip, horizontal flip, transpose.
/// `rot` is clockwise degrees: 0, 90, 180 or 270.
struct TransformState {
    bool flip_v = false;
    bool flip_h = false;
    bool transpose = false;
    int rot = 0;
    bool operator==(const TransformState&) const = default;
};

/// The four view actions on a record, as every view applies them: the flips and the transpose
/// toggle their key; a rotation adds a quarter turn clockwise, so 270 is followed by 0. A record
/// whose `rot` is one of 0, 90, 180, 270 keeps it so.
inline void toggle_flip_v(TransformState& state)
{
    state.flip_v = !state.flip_v;
}
inline void toggle_flip_h(TransformState& state)
{
    state.flip_h = !state.flip_h;
}
inline void toggle_transpose(TransformState& state)
{
    state.transpose = !state.transpose;
}
inline void add_quarter_turn(TransformState& state)
{
    state.rot = (state.rot + 90) % 360;
}

} // namespace korvat::toolboxes::glimora
