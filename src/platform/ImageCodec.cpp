/*
 * Routes the codec's shared instance, both reading and setting, through SharedBackend<ImageCodec>.
 */
#include "platform/ImageCodec.h"

#include "platform/SharedBackend.h"

ImageCodec& ImageCodec::shared() {
    return SharedBackend<ImageCodec>::shared();
}

void ImageCodec::setShared(ImageCodec* codec) {
    SharedBackend<ImageCodec>::setShared(codec);
}
