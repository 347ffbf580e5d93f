// PNG decoding through the Windows Imaging Component, the platform's own decoder.
#include "platform/image.h"

#include <windows.h>

#include <wincodec.h>

#include <cstring>

namespace {

// Releasing through a reference also nulls the caller's pointer, so each interface in decode() can
// be passed here unconditionally, whether or not it was ever created.
template <typename T>
void release(T *&object) {
    if (object != nullptr) object->Release();
    object = nullptr;
}

// Decodes into `storage` as 8-bit BGRA rows (straight alpha), the one format every WIC converter
// offers, then reorders in place. Returns 1 on success.
int decode(const std::uint8_t *data, std::size_t size, int channels, std::uint8_t *storage,
           std::size_t capacity, UINT *width, UINT *height) {
    IWICImagingFactory *factory = nullptr;
    IWICStream *stream = nullptr;
    IWICBitmapDecoder *decoder = nullptr;
    IWICBitmapFrameDecode *frame = nullptr;
    IWICFormatConverter *converter = nullptr;
    int ok = 0;
    // InitializeFromMemory takes a DWORD size, so data past 4 GiB could not be handed to the
    // stream at all.
    if (size > 0xFFFFFFFFu) return 0;
    // Each step runs only while hr still reports success, so the first failure skips everything
    // after it and falls through to the releases at the end.
    HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IWICImagingFactory, reinterpret_cast<void **>(&factory));
    if (SUCCEEDED(hr)) hr = factory->CreateStream(&stream);
    if (SUCCEEDED(hr)) hr = stream->InitializeFromMemory(const_cast<BYTE *>(data), static_cast<DWORD>(size));
    if (SUCCEEDED(hr))
        hr = factory->CreateDecoderFromStream(stream, nullptr, WICDecodeMetadataCacheOnDemand, &decoder);
    GUID container = {};
    if (SUCCEEDED(hr)) hr = decoder->GetContainerFormat(&container);
    // WIC would also decode JPEG, BMP and other containers; anything but PNG is turned away, as
    // picture_decode_png promises.
    if (SUCCEEDED(hr) && !IsEqualGUID(container, GUID_ContainerFormatPng)) hr = E_FAIL;
    if (SUCCEEDED(hr)) hr = decoder->GetFrame(0, &frame);
    if (SUCCEEDED(hr)) hr = frame->GetSize(width, height);
    // A zero side would make every size below zero and let an empty picture count as decoded.
    if (SUCCEEDED(hr) && (*width == 0 || *height == 0)) hr = E_FAIL;
    // The BGRA rows need 4 bytes per pixel even when the caller wants 3.
    std::size_t stride = static_cast<std::size_t>(*width) * 4;
    std::size_t bgra_bytes = stride * *height;
    std::size_t wanted = static_cast<std::size_t>(*width) * *height * static_cast<std::size_t>(channels);
    // Only the caller's final size is checked here. For 4 channels it equals bgra_bytes, so from
    // here on only an RGB request can fit while its BGRA rows do not.
    if (SUCCEEDED(hr) && wanted > capacity) hr = E_FAIL;
    if (SUCCEEDED(hr)) hr = factory->CreateFormatConverter(&converter);
    if (SUCCEEDED(hr))
        hr = converter->Initialize(frame, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                   WICBitmapPaletteTypeCustom);
    // Example: 100 x 50 pixels in RGB with capacity 15000. The wanted size is 15000 but the BGRA
    // size is 20000, so the whole-frame copy is skipped for the row-by-row branch.
    if (SUCCEEDED(hr) && bgra_bytes <= capacity) {
        hr =
            converter->CopyPixels(nullptr, static_cast<UINT>(stride), static_cast<UINT>(bgra_bytes), storage);
        ok = SUCCEEDED(hr);
    } else if (SUCCEEDED(hr)) {
        // RGB output that fits but whose BGRA rows do not: convert row by row.
        static std::uint8_t row[4 * 65536];
        // The scratch row holds 65536 BGRA pixels, so a wider picture fails rather than
        // overrunning it.
        ok = stride <= sizeof row;
        for (UINT y = 0; ok && y < *height; ++y) {
            WICRect rect = {0, static_cast<INT>(y), static_cast<INT>(*width), 1};
            ok = SUCCEEDED(
                converter->CopyPixels(&rect, static_cast<UINT>(stride), static_cast<UINT>(stride), row));
            // Output rows are packed at 3 bytes per pixel, so row y starts at y * width * 3.
            std::uint8_t *out = storage + static_cast<std::size_t>(y) * *width * 3;
            for (UINT x = 0; ok && x < *width; ++x) {
                out[3 * x] = row[4 * x + 2];
                out[3 * x + 1] = row[4 * x + 1];
                out[3 * x + 2] = row[4 * x];
            }
        }
        // The value 2 tells picture_decode_png that the bytes are already final RGB, so its BGRA
        // reorder must be skipped.
        if (ok) ok = 2; // already in RGB
    }
    release(converter);
    release(frame);
    release(decoder);
    release(stream);
    release(factory);
    return ok;
}

} // namespace

int picture_decode_png(const std::uint8_t *data, std::size_t size, int channels, std::uint8_t *storage,
                       std::size_t capacity, Picture *out) {
    *out = Picture{0, 0, channels, nullptr};
    if (data == nullptr || storage == nullptr || (channels != 3 && channels != 4)) return 0;
    // S_FALSE (already initialized on this thread) still counts as SUCCEEDED and must be balanced.
    // RPC_E_CHANGED_MODE means COM is already running in another mode, so it is neither
    // initialized nor uninitialized here.
    HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    UINT width = 0, height = 0;
    int decoded = decode(data, size, channels, storage, capacity, &width, &height);
    if (SUCCEEDED(init)) CoUninitialize();
    // Dimensions stay 0 and the empty picture set above stands.
    if (decoded == 0) return 0;
    std::size_t pixels = static_cast<std::size_t>(width) * height;
    if (decoded == 1) {
        // BGRA to RGBA in place, or packed forward to RGB (each write lands at or before its read).
        for (std::size_t i = 0; i < pixels; ++i) {
            // All four bytes are read into locals before any write. Pixel i writes only up to byte
            // channels*i+2, and the next read starts at 4i+4, so nothing unread is overwritten.
            std::uint8_t b = storage[4 * i], g = storage[4 * i + 1], r = storage[4 * i + 2],
                         a = storage[4 * i + 3];
            std::uint8_t *p = storage + i * static_cast<std::size_t>(channels);
            p[0] = r;
            p[1] = g;
            p[2] = b;
            if (channels == 4) p[3] = a;
        }
    }
    *out = Picture{static_cast<int>(width), static_cast<int>(height), channels, storage};
    return 1;
}
