// Procedural grey textures for training: a gradient and soft value noise under
// filled polygons, ellipses and strokes of random grey levels, fine noise and
// a final blur. Made from a seed alone; the sequence maker's textures and rooms
// are not among them.
#ifndef VOCABTRAINER_TEXTURE_H
#define VOCABTRAINER_TEXTURE_H

#include <cstdint>
#include <vector>

namespace VocabTrainer {

class Texture {
public:
    // A size x size texture (values 0..255) from the seed.
    Texture(uint64_t seed, int size);

    int size() const { return size_; }
    // Bilinear between texel centres at integer coordinates of the given
    // level (level k has size >> k texels a side), clamped at the edges.
    float sample(int level, double x, double y) const;
    int numLevels() const { return int(levels_.size()); }

private:
    int size_;
    // Level 0 and its halvings (2x2 means), for views that shrink the texture.
    std::vector<std::vector<float> > levels_;
};

}  // namespace VocabTrainer

#endif
