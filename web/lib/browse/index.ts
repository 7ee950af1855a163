// browse/: the film and series catalogue pages (/movies, /series): the grid
// page, its state and view pieces, Surprise me. A screen: imports shell/ and the
// layers, never another screen.
export {};
