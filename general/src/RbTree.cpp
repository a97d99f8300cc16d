// Leaf-oriented red-black tree whose external nodes are threaded in key order through the head.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "korvia/general/Keyed.h"

namespace {

// Keeps keys in external nodes, while internal nodes only steer the search by remembering the
// external nodes on either side of their split. A head node ties it together: its parent link
// leads to the root, and its other two links close the ordered ring of external nodes. Searches
// return a position that the insert calls accept, and inserting or deleting updates the ring and
// tree links, then restores the colours and the remembered neighbours. Status bits tell which
// meaning a node's shared fields have, so they must be tested before those fields are read.
constexpr std::uint32_t kRed = 1, kInternal = 2, kLeft = 4, kRoot = 8, kHead = 16;

}  // namespace

// One layout serves the head, internal and external nodes. The head's parent is the root, or the
// head itself when the tree is empty, and the root's parent is the head. External nodes stay
// black; red is given to internal nodes alone.
struct RbNode {
    RbNode* fwd;  // external: next; internal: left child; head: first
    RbNode* bwd;  // external: previous; internal: right child; head: last
    RbNode* parent;
    std::uint32_t status;
    union {
        const void* key;
        intptr_t ikey;
        RbNode* lmax;  // internal: rightmost external of the left subtree
    };
    union {
        void* value;
        RbNode* rmin;  // internal: leftmost external of the right subtree
    };
};

namespace {

bool isExternal(const RbNode* n) { return !(n->status & (kInternal | kHead)); }
bool isHead(const RbNode* n) { return n && (n->status & kHead); }
bool isRed(const RbNode* n) { return n->status & kRed; }
void setRed(RbNode* n, bool red) { n->status = red ? (n->status | kRed) : (n->status & ~kRed); }

// Climbs parent links, so finding the head from a node costs the height of the tree.
RbNode* headOf(RbNode* n) {
    while (!isHead(n)) n = n->parent;
    return n;
}

RbNode* rightmost(RbNode* n) {
    while (n->status & kInternal) n = n->bwd;
    return n;
}

RbNode* leftmost(RbNode* n) {
    while (n->status & kInternal) n = n->fwd;
    return n;
}

// Follows child links down rather than trusting stored extremes, so the children must already be
// in place, but their own lmax and rmin may be out of date.
void fixExtremes(RbNode* n) {
    n->lmax = rightmost(n->fwd);
    n->rmin = leftmost(n->bwd);
}

// Refreshes n and its ancestors up to the root, because a leaf added or removed below can be the
// remembered neighbour of any of them.
void fixUpward(RbNode* n) {
    for (; !isHead(n); n = n->parent)
        if (n->status & kInternal) fixExtremes(n);
}

// Rewrites the root and side bits and leaves the colour alone; callers recolour separately.
void setChild(RbNode* parent, bool left, RbNode* child) {
    (left ? parent->fwd : parent->bwd) = child;
    child->parent = parent;
    child->status = (child->status & ~(kRoot | kLeft)) | (left ? kLeft : 0);
}

// Puts `neu` where `old` stands in the tree.
void replace(RbNode* old, RbNode* neu) {
    // The root hangs from the head's parent field, not from a child link, so it needs its own
    // case. In both cases old keeps its own pointers, and the caller must relink or free it.
    if (old->status & kRoot) {
        RbNode* head = old->parent;
        head->parent = neu;
        neu->parent = head;
        neu->status = (neu->status & ~kLeft) | kRoot;
    } else {
        setChild(old->parent, old->status & kLeft, neu);
    }
}

// Rotates `x` down to the left (its right child comes up) or to the right.
void rotate(RbNode* x, bool leftwards) {
    RbNode* y = leftwards ? x->bwd : x->fwd;
    RbNode* inner = leftwards ? y->fwd : y->bwd;
    // Must come first: it reads the parent and side of x, which the last setChild overwrites.
    replace(x, y);
    setChild(x, !leftwards, inner);
    setChild(y, leftwards, x);
    // Only these two nodes get new children. The subtree holds the same leaves in the same order,
    // so the extremes of its ancestors stay right.
    fixExtremes(x);
    fixExtremes(y);
}

// Not meant for the root, whose parent is the head and whose side bit has no meaning.
RbNode* sibling(RbNode* n) { return (n->status & kLeft) ? n->parent->bwd : n->parent->fwd; }

// Starts from a red internal node and removes red-red pairs on the way up. A red parent cannot be
// the root, which is kept black, so the grandparent is a real tree node.
void insertRepair(RbNode* z) {
    while (!(z->status & kRoot) && isRed(z->parent)) {
        RbNode* p = z->parent;
        RbNode* g = p->parent;
        RbNode* u = sibling(p);
        bool pLeft = p->status & kLeft;
        // With both p and u red, moving the red up to g keeps the black counts equal, but may
        // clash with the parent of g, so the loop continues there.
        if (isRed(u)) {
            setRed(p, false);
            setRed(u, false);
            setRed(g, true);
            z = g;
            continue;
        }
        // An inner grandchild is first turned into an outer one. If p is a left child and z its
        // right child, rotating p left puts z on top, and the two names are swapped for the final
        // rotation.
        if (bool(z->status & kLeft) != pLeft) {
            rotate(p, pLeft);
            z = p;
            p = z->parent;
        }
        setRed(p, false);
        setRed(g, true);
        rotate(g, !pLeft);
        break;
    }
    // Recolouring may have reached the root and turned it red; blackening it adds one to all paths
    // alike.
    RbNode* root = headOf(z)->parent;
    setRed(root, false);
}

// Called when the paths through x have one black node too few. It moves the shortage upward until
// a red node can absorb it, a rotation repairs it, or the root is reached, where all paths are
// equally short.
void deleteRepair(RbNode* x) {
    while (!(x->status & kRoot) && !isRed(x)) {
        RbNode* p = x->parent;
        bool xLeft = x->status & kLeft;
        RbNode* w = xLeft ? p->bwd : p->fwd;
        // A red sibling is rotated above p, which gives x a black sibling and leaves the remaining
        // cases to deal with.
        if (isRed(w)) {
            setRed(w, false);
            setRed(p, true);
            rotate(p, xLeft);
            w = xLeft ? p->bwd : p->fwd;
        }
        if (isExternal(w)) break;  // cannot happen in a valid tree; stop rather than read past it
        RbNode* nearChild = xLeft ? w->fwd : w->bwd;
        RbNode* farChild = xLeft ? w->bwd : w->fwd;
        // Reddening w shortens its side to match, so p as a whole is now one black short and
        // becomes the new x. If p is red, the loop ends and the last line blackens it.
        if (!isRed(nearChild) && !isRed(farChild)) {
            setRed(w, true);
            x = p;
            continue;
        }
        // Only the near child is red, so it is rotated into the place of w to make the far child
        // red, as the final step requires.
        if (!isRed(farChild)) {
            setRed(nearChild, false);
            setRed(w, true);
            rotate(w, !xLeft);
            w = xLeft ? p->bwd : p->fwd;
            farChild = xLeft ? w->bwd : w->fwd;
        }
        // w takes over the colour and place of p, and p goes black on the side of x, supplying the
        // missing black node. Blackening farChild makes up for the one its side loses.
        setRed(w, isRed(p));
        setRed(p, false);
        setRed(farChild, false);
        rotate(p, xLeft);
        // Moving to the root ends the loop, since the shortage is settled.
        x = headOf(p)->parent;
    }
    setRed(x, false);
}

RbNode* newNode(std::uint32_t status) {
    auto* n = static_cast<RbNode*>(std::calloc(1, sizeof(RbNode)));
    if (n) n->status = status;
    return n;
}

// Links `n` into the order right before `next` and into the tree beside `neighbour`.
RbNode* insert(RbNode* head, RbNode* next, RbNode* neighbour, const void* key, void* value) {
    RbNode* n = newNode(0);
    if (!n) return nullptr;
    n->key = key;
    n->value = value;
    // In an empty tree the new leaf becomes the root directly, with no internal node above it.
    if (head->parent == head) {
        head->parent = n;
        n->parent = head;
        n->status |= kRoot;
    } else {
        // Both nodes are allocated before any link changes, so running out of memory leaves the
        // tree intact. A red internal node over two black leaves takes the place of one black
        // leaf, so the black count of the paths does not change.
        RbNode* internal = newNode(kInternal | kRed);
        if (!internal) {
            std::free(n);
            return nullptr;
        }
        // Decides the side: when neighbour is also next, the new leaf goes on the left, otherwise
        // on the right.
        bool newFirst = neighbour == next;  // n goes before its neighbour
        replace(neighbour, internal);
        setChild(internal, true, newFirst ? n : neighbour);
        setChild(internal, false, newFirst ? neighbour : n);
        // The order list must be right before extremes are read.
        n->fwd = next;
        n->bwd = next->bwd;
        next->bwd->fwd = n;
        next->bwd = n;
        // The new internal node has no extremes yet, and its ancestors may remember the wrong
        // leaf.
        fixUpward(internal);
        insertRepair(internal);
        fixUpward(internal);
        return n;
    }
    n->fwd = next;
    n->bwd = next->bwd;
    next->bwd->fwd = n;
    next->bwd = n;
    return n;
}

// Returns the external node with the smallest key not below the one sought, or the head when there
// is none. With keys 10, 20 and 30, seeking 25 gives 30 with found 0, 20 gives 20 with found 1,
// and 35 gives the head. Either result suits RbInsert_b as the position that keeps the order.
template <class Compare>
RbNode* find(RbNode* tree, Compare compare, int* found) {
    if (found) *found = 0;
    if (!isHead(tree)) return nullptr;
    if (tree->parent == tree) return tree;
    // Testing the last leaf first settles keys at or beyond the end, so the descent below is sure
    // to reach a leaf not smaller than the key.
    int c = compare(tree->bwd);
    if (c > 0) return tree;
    if (c == 0) {
        if (found) *found = 1;
        return tree->bwd;
    }
    RbNode* n = tree->parent;
    while (n->status & kInternal) {
        // The largest key on the left decides the way: a greater key must lie to the right, a
        // smaller one has its position on the left.
        c = compare(n->lmax);
        if (c == 0) {
            if (found) *found = 1;
            return n->lmax;
        }
        n = c > 0 ? n->bwd : n->fwd;
    }
    if (found) *found = compare(n) == 0;
    return n;
}

int compareText(const char* a, const char* b) { return std::strcmp(a ? a : "", b ? b : ""); }

void freeSubtree(RbNode* n) {
    if (n->status & kInternal) {
        freeSubtree(n->fwd);
        freeSubtree(n->bwd);
    }
    std::free(n);
}

char colour(const RbNode* n) { return isRed(n) ? 'R' : 'B'; }
char side(const RbNode* n) { return (n->status & kLeft) ? 'l' : 'r'; }

// Prints the children before their parent, indented two further. The integers flag must match how
// the keys were stored, since the other form treats them as text pointers.
void print(RbNode* n, int indent, bool integers) {
    if (isHead(n)) {
        if (n->parent == n) {
            std::printf("tree 0x%p is empty\n", static_cast<void*>(n));
            return;
        }
        if (integers)
            std::printf("Head: 0x%p.  Root = 0x%p, < = 0x%p, > = 0x%p\n", static_cast<void*>(n),
                        static_cast<void*>(n->parent), static_cast<void*>(n->bwd), static_cast<void*>(n->fwd));
        else
            std::printf("Head: 0x%p.  Root = 0x%p\n", static_cast<void*>(n), static_cast<void*>(n->parent));
        print(n->parent, 0, integers);
        return;
    }
    if (n->status & kInternal) {
        print(n->fwd, indent + 2, integers);
        print(n->bwd, indent + 2, integers);
        std::printf("%*s", indent, "");
        if (integers)
            std::printf("Int node 0x%p: %c,%c: l=0x%p, r=0x%p, p=0x%p, lr=(%ld,%ld)\n", static_cast<void*>(n),
                        colour(n), side(n), static_cast<void*>(n->fwd), static_cast<void*>(n->bwd),
                        static_cast<void*>(n->parent), static_cast<long>(n->lmax->ikey),
                        static_cast<long>(n->rmin->ikey));
        else
            std::printf("Int node 0x%p: %c,%c: l=0x%p, r=0x%p, p=0x%p, lr=(%s,%s)\n", static_cast<void*>(n),
                        colour(n), side(n), static_cast<void*>(n->fwd), static_cast<void*>(n->bwd),
                        static_cast<void*>(n->parent), static_cast<const char*>(n->lmax->key),
                        static_cast<const char*>(n->rmin->key));
        return;
    }
    std::printf("%*s", indent, "");
    if (integers)
        std::printf("Ext node 0x%p: %c,%c: p=0x%p, <=0x%p, >=0x%p k=%ld v=%p\n", static_cast<void*>(n), colour(n),
                    side(n), static_cast<void*>(n->parent), static_cast<void*>(n->bwd), static_cast<void*>(n->fwd),
                    static_cast<long>(n->ikey), n->value);
    else
        std::printf("Ext node 0x%p: %c,%c: p=0x%p, k=%s\n", static_cast<void*>(n), colour(n), side(n),
                    static_cast<void*>(n->parent), static_cast<const char*>(n->key));
}

}  // namespace

extern "C" {

RbNode* RbCreate(void) {
    RbNode* head = newNode(kHead);
    if (!head) return nullptr;
    // Self-links mean empty; the same links let the first insertion thread itself without a
    // special case.
    head->fwd = head->bwd = head->parent = head;
    head->key = "";
    return head;
}

// Accepts a head and ignores other nodes. Keys and values are not freed, as the tree stores just
// their pointers.
void RbDestroy(RbNode* tree) {
    if (!isHead(tree)) return;
    if (tree->parent != tree) freeSubtree(tree->parent);
    std::free(tree);
}

RbNode* RbFindKey_n(RbNode* tree, const char* key, int* found) {
    return find(tree, [key](RbNode* n) { return compareText(key, static_cast<const char*>(n->key)); }, found);
}
RbNode* RbFindKey(RbNode* tree, const char* key) { return RbFindKey_n(tree, key, nullptr); }
RbNode* RbExact(RbNode* tree, const char* key) {
    int found = 0;
    RbNode* n = RbFindKey_n(tree, key, &found);
    return found ? n : nullptr;
}

RbNode* RbFindKeyI_n(RbNode* tree, int key, int* found) {
    return find(
        tree,
        [key](RbNode* n) {
            int k = static_cast<int>(n->ikey);
            // Compares instead of subtracting, which could overflow for keys far apart, such as
            // INT_MIN and 1.
            return key < k ? -1 : key > k ? 1 : 0;
        },
        found);
}
RbNode* RbFindKeyI(RbNode* tree, int key) { return RbFindKeyI_n(tree, key, nullptr); }
RbNode* RbExactI(RbNode* tree, int key) {
    int found = 0;
    RbNode* n = RbFindKeyI_n(tree, key, &found);
    return found ? n : nullptr;
}

RbNode* RbFindKeyG_n(RbNode* tree, const void* key, RbCompare compare, int* found) {
    if (!compare) {
        if (found) *found = 0;
        return nullptr;
    }
    // The sought key is the first argument, so a positive result means it sorts after the node's
    // key.
    return find(tree, [key, compare](RbNode* n) { return compare(key, n->key); }, found);
}
RbNode* RbFindKeyG(RbNode* tree, const void* key, RbCompare compare) {
    return RbFindKeyG_n(tree, key, compare, nullptr);
}
RbNode* RbExactG(RbNode* tree, const void* key, RbCompare compare) {
    int found = 0;
    RbNode* n = RbFindKeyG_n(tree, key, compare, &found);
    return found ? n : nullptr;
}

// Takes an external node or the head and inserts directly before it. Keys are not compared, so the
// caller must supply a position that keeps the order, usually a search result. The key pointer is
// stored as it is and must outlive the node.
RbNode* RbInsert_b(RbNode* node, const void* key, void* value) {
    if (!node || (node->status & kInternal)) return nullptr;
    RbNode* head = headOf(node);
    // Before the head means at the end: the former last node is the neighbour.
    RbNode* neighbour = isHead(node) ? head->bwd : node;
    return insert(head, node, neighbour, key, value);
}

RbNode* RbInsert_a(RbNode* node, const void* key, void* value) {
    if (!node || (node->status & kInternal)) return nullptr;
    RbNode* head = headOf(node);
    RbNode* next = node->fwd;
    // After the head means at the start, so the former first node is both next and neighbour.
    RbNode* neighbour = isHead(node) ? head->fwd : node;
    return insert(head, next, neighbour, key, value);
}

RbNode* RbInsertI_b(RbNode* node, int key, void* value) {
    // The int travels in the pointer-sized key field and is read back through ikey, so no storage
    // is needed for it.
    return RbInsert_b(node, reinterpret_cast<const void*>(static_cast<intptr_t>(key)), value);
}
RbNode* RbInsertI_a(RbNode* node, int key, void* value) {
    return RbInsert_a(node, reinterpret_cast<const void*>(static_cast<intptr_t>(key)), value);
}

// Removes a leaf together with its internal parent, and the sibling moves up into the parent's
// place. The node is freed, so a caller walking the tree must fetch RbNext before deleting.
void RbDeleteNode(RbNode* node) {
    if (!node || !isExternal(node)) return;
    node->bwd->fwd = node->fwd;
    node->fwd->bwd = node->bwd;
    if (node->status & kRoot) {
        RbNode* head = node->parent;
        head->parent = head;
        std::free(node);
        return;
    }
    RbNode* p = node->parent;
    RbNode* s = sibling(node);
    // Read before p is freed. Losing a black p leaves the paths through s one black short; losing
    // a red one changes no count.
    bool wasBlack = !isRed(p);
    replace(p, s);
    std::free(p);
    std::free(node);
    if (wasBlack) {
        // A red sibling makes up for the lost black by turning black itself.
        if (isRed(s))
            setRed(s, false);
        else
            deleteRepair(s);
    }
    // Ancestors may still remember the freed leaf as lmax or rmin, so they are recomputed up to
    // the root.
    fixUpward(s->status & kRoot ? s : s->parent);
}

// Meant for external nodes, as internal ones use the same fields for their extremes.
void* RbVal(RbNode* node) { return node ? node->value : nullptr; }
const void* RbKey(RbNode* node) { return node ? node->key : nullptr; }
int RbKeyI(RbNode* node) { return node ? static_cast<int>(node->ikey) : 0; }

RbNode* RbFirst(RbNode* tree) { return isHead(tree) && tree->fwd != tree ? tree->fwd : nullptr; }
RbNode* RbLast(RbNode* tree) { return isHead(tree) && tree->bwd != tree ? tree->bwd : nullptr; }
RbNode* RbNext(RbNode* node) {
    if (!node || !isExternal(node)) return nullptr;
    // The ring runs through the head, so reaching it marks the end of the order.
    return isHead(node->fwd) ? nullptr : node->fwd;
}
RbNode* RbPrev(RbNode* node) {
    if (!node || !isExternal(node)) return nullptr;
    return isHead(node->bwd) ? nullptr : node->bwd;
}
int RbEmpty(RbNode* tree) { return isHead(tree) ? tree->fwd == tree : 1; }

// Counts black nodes from the leaf to the root, both included. In a balanced tree the result is
// the same for all leaves, which makes this a handy check.
int RbNblack(RbNode* node) {
    if (!node || !isExternal(node)) return 0;
    int count = 0;
    for (RbNode* n = node;; n = n->parent) {
        if (!isRed(n)) ++count;
        if (n->status & kRoot) break;
    }
    return count;
}

// Counts the nodes from the leaf up to and including the root, so a lone leaf gives 1.
int RbPlength(RbNode* node) {
    if (!node || !isExternal(node)) return 0;
    int steps = 0;
    for (RbNode* n = node; !isHead(n); n = n->parent) ++steps;
    return steps;
}

void RbPrintTree(RbNode* node, int indent) {
    if (node) print(node, indent, false);
}
void RbPrintTreeI(RbNode* node, int indent) {
    if (node) print(node, indent, true);
}

}  // extern "C"
