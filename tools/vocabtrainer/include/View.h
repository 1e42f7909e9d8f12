// Views of a texture: a 640x480 image whose pixel (x, y) shows the texture at
// H (x, y, 1) (a homography: perspective, rotation, scale), under a brightness
// and contrast change and pixel noise.
#ifndef VOCABTRAINER_VIEW_H
#define VOCABTRAINER_VIEW_H

#include "Random.h"
#include "Texture.h"

#include "AR/CV/Image/Image.h"

namespace VocabTrainer {

struct Homography {
    double m[9];

    static Homography identity();
    Homography operator*(const Homography& other) const;
    Homography inverse() const;
    // False when the point maps to infinity or behind.
    bool apply(double x, double y, double& u, double& v) const;
};

// How far views stray: in-plane rotation in radians (any when >= pi), texels
// per pixel, perspective per pixel, brightness, contrast and noise.
struct ViewRange {
    double maxRotation;
    double minScale, maxScale;
    double maxPerspective;
    double maxBrightness;
    double maxContrast;
    double maxNoise;
};

// The training range: any rotation, texels per pixel 0.6 to 1.8, strong perspective.
ViewRange trainingRange();
// The change between two views of one point: rotation, +-15 % scale, mild
// perspective, the photometric changes of the training range.
ViewRange pairRange();

struct ViewGeometry {
    // Image pixel to texture texel.
    Homography toTexture;
    // Photometric change v' = contrast v + brightness, then noise of this sigma.
    double contrast, brightness, noise;
};

const int VIEW_WIDTH = 640;
const int VIEW_HEIGHT = 480;

// A view looking at a random place of the texture.
ViewGeometry randomView(Random& r, const Texture& texture, const ViewRange& range);
// A second view of the same place: the first view's geometry changed about
// the image centre within the range (its photometric changes drawn afresh).
ViewGeometry relatedView(Random& r, const ViewGeometry& first, const ViewRange& range);

// Renders the view (noise from r) into a 640x480 image.
void render(const Texture& texture, const ViewGeometry& view, Random& r, AR::CV::Image8& image);

}  // namespace VocabTrainer

#endif
